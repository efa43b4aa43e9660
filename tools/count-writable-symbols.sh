#!/bin/sh
# The program's own writable data symbols: the objects in .data and .bss of
# the binary (what can change while it runs), leaving out those of GSL, the C
# library and the compiler's runtime. Prints each, then the count.
#
# `nm` marks more objects "d": the constant tables that hold pointers (the
# key table, the help text, the kernel tables). A position-independent binary
# must relocate those at start-up, so they sit in .data.rel.ro, which the
# loader makes read-only afterwards (the GNU_RELRO segment): constants, not
# state. `objdump -t` tells the sections apart, so this counts from it.
# Usage: tools/count-writable-symbols.sh [PROGRAM]   (default build/msirfit)
set -eu
program=${1:-$(dirname "$0")/../build/msirfit}
libraries=' (gsl_[a-z_]*|__cpu_[a-z0-9]*|\.hidden DW\.ref\..*|completed\.0|__dso_handle|__TMC_END__|__data_start|data_start|_edata|_end|__bss_start|\.data|\.bss|(std[a-z]*|__libc_[a-z_]*)@GLIBC.*)$'
objdump -t -C "$program" |
  awk '$4 == ".data" || $4 == ".bss"' |
  grep -vE "$libraries" |
  awk '{ $1 = ""; print } END { print NR " writable data symbols of the program itself" }'
