#!/usr/bin/env python3
"""Posterior mean and 95% interval of each parameter against its true value.

Usage: recovery_report.py TRUE_VALUES BURNIN TRACE...

Pools the iterations after BURNIN of every trace (mcmcprogress files: columns
iteration, BETA, ALPHA, OVERDISP, UNDERREP, likelihood, log10 likelihood,
IDCURRENT) and prints one line per parameter, plus each chain's acceptance
rate (the share of iterations whose last column changed).
"""

import sys

PARAMETERS = ["BETA", "ALPHA", "OVERDISP", "UNDERREP"]


def quantile(sorted_values, q):
    # Linear interpolation between order statistics (R's default, type 7).
    h = (len(sorted_values) - 1) * q
    lo = int(h)
    hi = min(lo + 1, len(sorted_values) - 1)
    return sorted_values[lo] + (h - lo) * (sorted_values[hi] - sorted_values[lo])


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    truth = {}
    with open(argv[1]) as f:
        for line in f:
            key, value = line.split()
            truth[key] = float(value)
    burnin = int(argv[2])
    pooled = {p: [] for p in PARAMETERS}
    print("chain  iterations  acceptance")
    for path in argv[3:]:
        with open(path) as f:
            rows = [line.split("\t") for line in f if line.strip()]
        ids = [int(r[7]) for r in rows]
        changes = sum(1 for a, b in zip(ids, ids[1:]) if a != b)
        rate = changes / (len(ids) - 1) if len(ids) > 1 else float("nan")
        print("%s  %d  %.3f" % (path, len(rows), rate))
        for r in rows[burnin:]:
            for i, p in enumerate(PARAMETERS):
                pooled[p].append(float(r[1 + i]))
    n = len(pooled["BETA"])
    if n == 0:
        sys.stderr.write("recovery_report: no iterations after the burn-in of %d\n" % burnin)
        return 1
    print("\n%d pooled iterations after a burn-in of %d per chain" % (n, burnin))
    print("parameter  true  mean  q2.5  q97.5  inside")
    for p in PARAMETERS:
        values = sorted(pooled[p])
        mean = sum(values) / n
        lo, hi = quantile(values, 0.025), quantile(values, 0.975)
        inside = "yes" if lo <= truth[p] <= hi else "no"
        print("%s  %g  %.4g  %.4g  %.4g  %s" % (p, truth[p], mean, lo, hi, inside))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
