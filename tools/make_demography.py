#!/usr/bin/env python3
"""Synthetic, France-like demography and contact matrices for msirfit.

Usage:
    python3 tools/make_demography.py OUTDIR            write the five input files
    python3 tools/make_demography.py OUTDIR --check    write them, then print
                                                       population, life expectancy
                                                       and R0 figures

OUTDIR is usually examples/france/input_files. Everything is computed from
closed-form curves and anchor tables below: no randomness, fixed number
formats, so every run writes byte-identical files.

The data are not historical series. The shapes follow the French history
(falling mortality, wars, the 1918 influenza, the fertility decline and the
baby boom); the levels are tuned so that the model's population, which has no
migration, goes from the 1850 figure to about 66 million in 2015.
"""

import math
import os
import sys

NAGES = 90            # single-year ages 0..89
NYEARS = 166          # year index 0..165 = 1850..2015
YEAR0 = 1850
NWEEKS = 52
BURNIN_YEARS = 201    # burn-in years 0..200, all with the 1850 rates
POP1850 = 35673400.0
INITIAL_PER_AGE = 200000.0

TARGET_R0 = 12.0
GAMMA = 1.0           # per week: about one week infectious


# ---------------------------------------------------------------------------
# small helpers

def logistic(x):
    if x < -60.0:
        return 0.0
    if x > 60.0:
        return 1.0
    return 1.0 / (1.0 + math.exp(-x))


def step_up(a, at, width):
    """Smooth 0 -> 1 around age `at`."""
    return logistic((a - at) / width)


def step_down(a, at, width):
    """Smooth 1 -> 0 around age `at`."""
    return logistic((at - a) / width)


def gauss(x, centre, sd):
    return math.exp(-0.5 * ((x - centre) / sd) ** 2)


def interp_log(table, year):
    """Log-linear interpolation in a sorted [(year, value), ...] table."""
    if year <= table[0][0]:
        return table[0][1]
    for (y0, v0), (y1, v1) in zip(table, table[1:]):
        if year <= y1:
            w = (year - y0) / float(y1 - y0)
            return math.exp((1.0 - w) * math.log(v0) + w * math.log(v1))
    return table[-1][1]


def interp_lin(table, year):
    if year <= table[0][0]:
        return table[0][1]
    for (y0, v0), (y1, v1) in zip(table, table[1:]):
        if year <= y1:
            w = (year - y0) / float(y1 - y0)
            return (1.0 - w) * v0 + w * v1
    return table[-1][1]


# ---------------------------------------------------------------------------
# mortality

# Baseline mortality of age a in a year is
#   age 0:   INFANT
#   age >=1: CHILD * exp(-0.45 (a-1))              (early-childhood deaths)
#          + YOUNG * (0.5 + 0.8 hump around 23)     (accidents, childbirth, TB)
#          + SENESCENT * exp(SLOPE (a-60))          (Gompertz, rate at 60)
# Each level is interpolated log-linearly between the anchor years.
INFANT = [(1850, 0.200), (1870, 0.200), (1900, 0.160), (1920, 0.110),
          (1940, 0.075), (1950, 0.052), (1960, 0.028), (1970, 0.018),
          (1980, 0.010), (1990, 0.0074), (2000, 0.0045), (2015, 0.0035)]
CHILD = [(1850, 0.040), (1870, 0.038), (1900, 0.024), (1920, 0.012),
         (1950, 0.0022), (1970, 0.0008), (1990, 0.0004), (2015, 0.00015)]
YOUNG = [(1850, 0.0078), (1880, 0.0072), (1900, 0.0062), (1920, 0.0050),
         (1950, 0.0014), (1970, 0.0010), (1990, 0.0008), (2015, 0.00035)]
SENESCENT = [(1850, 0.0340), (1880, 0.0330), (1900, 0.0300), (1920, 0.0260),
             (1950, 0.0160), (1970, 0.0130), (1990, 0.0095), (2015, 0.0065)]
SLOPE = [(1850, 0.085), (1950, 0.092), (2015, 0.100)]


def military_band(a):
    """Share of a year's war losses falling on age a: 18-45, mostly the young."""
    return (step_up(a, 18.5, 0.6) * step_down(a, 45.0, 1.5)
            * (1.0 - 0.5 * min(max(a - 18.0, 0.0), 27.0) / 27.0))


def flu_band(a):
    """Extra 1918 influenza deaths among young adults."""
    return gauss(a, 27.0, 8.0)


# year -> (factor on all ages, additive rate on the military band,
#          additive rate on the influenza band)
CRISES = {
    1870: (1.15, 0.0060, 0.0),    # Franco-Prussian war, smallpox
    1871: (1.15, 0.0040, 0.0),    # siege and Commune
    1914: (1.03, 0.0200, 0.0),
    1915: (1.05, 0.0180, 0.0),
    1916: (1.05, 0.0160, 0.0),
    1917: (1.05, 0.0120, 0.0),
    1918: (1.30, 0.0140, 0.0060),  # last offensives and the influenza
    1919: (1.10, 0.0010, 0.0015),
    1940: (1.10, 0.0030, 0.0),
    1941: (1.06, 0.0005, 0.0),
    1942: (1.06, 0.0005, 0.0),
    1943: (1.06, 0.0005, 0.0),
    1944: (1.12, 0.0015, 0.0),
    1945: (1.05, 0.0010, 0.0),
}


def baseline_mortality(a, year):
    if a == 0:
        return interp_log(INFANT, year)
    child = interp_log(CHILD, year) * math.exp(-0.45 * (a - 1))
    young = interp_log(YOUNG, year) * (0.5 + 0.8 * gauss(a, 23.0, 6.0))
    old = interp_log(SENESCENT, year) * math.exp(interp_lin(SLOPE, year) * (a - 60))
    return child + young + old


def mortality_table():
    """m[a][t]: deaths per person per year, age a, year index t."""
    m = [[0.0] * NYEARS for _ in range(NAGES)]
    for t in range(NYEARS):
        year = YEAR0 + t
        factor, war, flu = CRISES.get(year, (1.0, 0.0, 0.0))
        for a in range(NAGES):
            rate = baseline_mortality(a, year) * factor
            rate += war * military_band(a) + flu * flu_band(a)
            m[a][t] = min(rate, 0.9)
    return m


# ---------------------------------------------------------------------------
# births

# Crude birth rate, births per person per year, with the French shape (slow
# decline, dips in the wars, the 1920 rebound, the baby boom). 1850-1860 are
# set a little above the historical level: the 1850 rate drives the whole
# burn-in, which has to end clearly above the 1850 population, and without
# migration the later growth must come from births alone.
BIRTHS = [
    (1850, 0.0285), (1860, 0.0272), (1869, 0.0257), (1870, 0.0250),
    (1871, 0.0229), (1872, 0.0267), (1880, 0.0246), (1890, 0.0218),
    (1900, 0.0213), (1910, 0.0196), (1913, 0.0188), (1914, 0.0179),
    (1915, 0.0113), (1916, 0.0095), (1917, 0.0104), (1918, 0.0121),
    (1919, 0.0126), (1920, 0.0214), (1921, 0.0207), (1922, 0.0193),
    (1930, 0.0180), (1935, 0.0152), (1939, 0.0146), (1940, 0.0136),
    (1941, 0.0131), (1942, 0.0145), (1943, 0.0157), (1944, 0.0156),
    (1945, 0.0162), (1946, 0.0209), (1947, 0.0213), (1950, 0.0206),
    (1955, 0.0200), (1960, 0.0203), (1964, 0.0201), (1970, 0.0168),
    (1975, 0.0141), (1980, 0.0149), (1985, 0.0139), (1990, 0.0134),
    (1995, 0.0126), (2000, 0.0131), (2005, 0.0128), (2010, 0.0128),
    (2015, 0.0120),
]


def birth_rates():
    return [interp_lin(BIRTHS, YEAR0 + t) for t in range(NYEARS)]


# ---------------------------------------------------------------------------
# contacts (per day; the overall scale is absorbed by the transmission rate)

def pupil(a):
    return step_up(a, 2.5, 0.35) * step_down(a, 18.5, 0.5)


def daycare(a):
    return step_down(a, 3.0, 0.3)


def teacher(a):
    return step_up(a, 25.0, 1.0) * step_down(a, 60.0, 1.5)


def adult(a):
    return step_up(a, 18.0, 1.5)


def worker(a):
    return step_up(a, 20.0, 1.5) * step_down(a, 63.0, 2.0)


def at_home(a):
    """Chance that a person of age a still lives with the parents."""
    return step_down(a, 21.0, 2.0)


def school_contact(i, j):
    c = 4.0 * pupil(i) * pupil(j) * gauss(i - j, 0.0, 1.0)           # classmates
    c += 0.03 * (pupil(i) * teacher(j) + teacher(i) * pupil(j))       # teachers
    c += 0.9 * daycare(i) * daycare(j)                                # creche
    return c


def other_contact(i, j):
    young, gap = min(i, j), abs(i - j)
    c = 0.02                                                          # anyone
    c += 0.25 * gauss(gap, 0.0, 3.0)                                  # peers, leisure
    c += 0.20 * adult(i) * adult(j) * gauss(gap, 0.0, 5.0)            # partners, friends
    c += 0.07 * worker(i) * worker(j) * gauss(gap, 0.0, 15.0)         # work
    c += 0.20 * at_home(young) * gauss(gap, 30.0, 4.0)                # parents, children
    c += 0.03 * at_home(young) * gauss(gap, 60.0, 5.0)                # grandparents
    return c


def contact_matrix(fn):
    return [[fn(i, j) for j in range(NAGES)] for i in range(NAGES)]


# ---------------------------------------------------------------------------
# population projection, as the model runs it

def run_year(pop, mort, cbr):
    """One calendar year, weekly RK4 steps of dN_a/dt = -m_a N_a (+ births)."""
    h = 1.0 / NWEEKS
    n = list(pop)

    def deriv(x):
        d = [-mort[a] * x[a] for a in range(NAGES)]
        d[0] += cbr * sum(x)
        return d

    for _ in range(NWEEKS):
        k1 = deriv(n)
        k2 = deriv([n[a] + 0.5 * h * k1[a] for a in range(NAGES)])
        k3 = deriv([n[a] + 0.5 * h * k2[a] for a in range(NAGES)])
        k4 = deriv([n[a] + h * k3[a] for a in range(NAGES)])
        n = [n[a] + h / 6.0 * (k1[a] + 2.0 * k2[a] + 2.0 * k3[a] + k4[a])
             for a in range(NAGES)]
    return n


def age_one_year(pop):
    return [0.0] + pop[:-1]


def project(m, b):
    """Returns (burn-in total, 1850 age distribution, totals per year index)."""
    col = [m[a][0] for a in range(NAGES)]
    pop = [0.0] + [INITIAL_PER_AGE] * (NAGES - 1)
    for k in range(BURNIN_YEARS):
        pop = run_year(pop, col, b[0])
        if k < BURNIN_YEARS - 1:
            pop = age_one_year(pop)
    burnin_total = sum(pop)
    pop = [x * POP1850 / burnin_total for x in pop]
    pop1850 = list(pop)
    pop = age_one_year(pop)
    totals = [POP1850]
    for t in range(1, NYEARS):
        col = [m[a][t] for a in range(NAGES)]
        pop = run_year(pop, col, b[t])
        totals.append(sum(pop))
        pop = age_one_year(pop)
    return burnin_total, pop1850, totals


def life_expectancy(m, t):
    """Period life expectancy at birth; age 89 is open-ended."""
    alive, e = 1.0, 0.0
    for a in range(NAGES - 1):
        r = m[a][t]
        e += alive * (1.0 - math.exp(-r)) / r
        alive *= math.exp(-r)
    return e + alive / m[NAGES - 1][t]


def dominant_eigenvalue(k, iterations=2000):
    v = [1.0] * len(k)
    lam = 0.0
    for _ in range(iterations):
        w = [sum(row[j] * v[j] for j in range(len(v))) for row in k]
        lam = max(w)
        v = [x / lam for x in w]
    return lam


def next_generation_radius(school, other, pop):
    """Spectral radius of N_a C[a][j] / N_j; R0 = BETA / GAMMA times this."""
    k = [[pop[a] * (school[a][j] + other[a][j]) / pop[j] for j in range(NAGES)]
         for a in range(NAGES)]
    return dominant_eigenvalue(k)


def proposed_beta(radius):
    """True BETA for TARGET_R0, rounded to three significant digits."""
    raw = TARGET_R0 * GAMMA / radius
    digits = 2 - int(math.floor(math.log10(raw)))
    return round(raw, digits)


# ---------------------------------------------------------------------------
# output

def write_rows(path, rows, fmt="%.6e"):
    with open(path, "w", newline="\n") as f:
        for row in rows:
            f.write("\t".join(fmt % x for x in row) + "\n")


def write_parameters(path, beta):
    values = [
        ("GAMMA", "%g" % GAMMA),
        ("NSIM", "20"),
        ("BETASTART", "%.6g" % (1.3 * beta)),
        ("ALPHASTART", "0.005"),
        ("OVERDISPSTART", "5"),
        ("UNDERREPSTART", "0.3"),
        ("SD_BETA", "%.6g" % (0.01 * beta)),
        ("SD_ALPHA", "0.001"),
        ("SD_OVERDISP", "0.5"),
        ("SD_UNDERREP", "0.02"),
    ]
    with open(path, "w", newline="\n") as f:
        for key, value in values:
            f.write("%s\t%s\n" % (key, value))


def main(argv):
    args = [x for x in argv[1:] if x != "--check"]
    check = "--check" in argv[1:]
    if len(args) != 1:
        sys.stderr.write(__doc__)
        return 2
    outdir = args[0]
    os.makedirs(outdir, exist_ok=True)

    m = mortality_table()
    b = birth_rates()
    school = contact_matrix(school_contact)
    other = contact_matrix(other_contact)

    # The next-generation matrix N_a C N_a^-1 is similar to C, so its spectrum
    # does not depend on the population: the true BETA can be fixed from C.
    beta = proposed_beta(dominant_eigenvalue(
        [[school[i][j] + other[i][j] for j in range(NAGES)] for i in range(NAGES)]))

    write_rows(os.path.join(outdir, "mortTOTAL_FR_1850_2015"), m)
    write_rows(os.path.join(outdir, "birth_rate_FR_1850_2015"), [[x] for x in b])
    write_rows(os.path.join(outdir, "matrix_FR_school"), school)
    write_rows(os.path.join(outdir, "matrix_FR_others"), other)
    write_parameters(os.path.join(outdir, "parameters"), beta)

    if check:
        report(m, b, school, other, beta)
    return 0


def report(m, b, school, other, beta):
    burnin, pop1850, totals = project(m, b)
    print("end of burn-in population: %.0f (%.2f x %.0f)"
          % (burnin, burnin / POP1850, POP1850))
    print("year  population  birth_rate  infant_mort  e0")
    for t in range(NYEARS):
        year = YEAR0 + t
        if year % 10 == 0 or year in (1871, 1913, 1919, 1939, 1946, 1964, 2015):
            print("%d  %10.0f  %.4f      %.4f       %.1f"
                  % (year, totals[t], b[t], m[0][t], life_expectancy(m, t)))
    radius = next_generation_radius(school, other, pop1850)
    print("dominant eigenvalue of N_a C[a][j] / N_j (1850): %.4f" % radius)
    print("proposed BETA %.6g, GAMMA %g -> R0 = %.3f"
          % (beta, GAMMA, beta / GAMMA * radius))
    rs = [sum(school[a]) for a in range(NAGES)]
    ro = [sum(other[a]) for a in range(NAGES)]
    for a in (0, 2, 5, 10, 15, 20, 30, 40, 50, 60, 70, 85):
        print("age %2d: school %.2f, other %.2f contacts per day" % (a, rs[a], ro[a]))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
