#!/bin/sh
# Wall time of one chain of the bundled example under two builds of the
# program, in turn (A B A B ...), for -j 2, 4 and 8 on as many pinned cores,
# and the ratio A / B pair by pair: the medians of each, and of the ratios.
# Taking the two in turn keeps a drift of the machine's speed out of the
# ratio; a wide spread of the ratios says the machine was too busy to tell.
#
# Usage: bench/compare-programs.sh A_PROGRAM B_PROGRAM [PAIRS [ITERATIONS [FIRST_CPU]]]
#   PAIRS       runs of each per -j (default 7)
#   ITERATIONS  per chain (default 12)
#   FIRST_CPU   the cores used are FIRST_CPU .. FIRST_CPU + N - 1 (default 0)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
a=$1
b=$2
pairs=${3:-7}
iterations=${4:-12}
first=${5:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/bench/example-start.sh"
example_start "$work/start" "$iterations"

seconds() {  # PROGRAM JOBS CPUS: wall seconds of one chain
  s=$(date +%s.%N)
  taskset -c "$3" "$1" -e "$work/start" -s 3 -j "$2" > /dev/null 2>&1
  e=$(date +%s.%N)
  awk -v s="$s" -v e="$e" 'BEGIN { printf "%.3f\n", e - s }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "A = $a"
echo "B = $b"
echo "load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-4s %10s %10s %12s %20s\n' "-j" "A wall s" "B wall s" "A/B median" "A/B min..max"
for j in 2 4 8; do
  cpus=$(seq -s, "$first" $((first + j - 1)))
  : > "$work/a"
  : > "$work/b"
  : > "$work/r"
  i=0
  while [ "$i" -lt "$pairs" ]; do
    ta=$(seconds "$a" "$j" "$cpus")
    tb=$(seconds "$b" "$j" "$cpus")
    echo "$ta" >> "$work/a"
    echo "$tb" >> "$work/b"
    awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.4f\n", a / b }' >> "$work/r"
    i=$((i + 1))
  done
  printf '%-4s %10s %10s %12s %20s\n' "$j" "$(median < "$work/a")" "$(median < "$work/b")" \
    "$(median < "$work/r")" "$(sort -g "$work/r" | head -1)..$(sort -g "$work/r" | tail -1)"
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
