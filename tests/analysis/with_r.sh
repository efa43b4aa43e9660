#!/bin/sh
# Runs an R test script, or exits 77 (skipped) if R or the packages the
# analysis scripts use are missing.
# Usage: with_r.sh TEST.R ARG...
if ! command -v Rscript > /dev/null 2>&1; then
  echo "Rscript not found: skipping" >&2
  exit 77
fi
# Installed is enough (loading the three would take a second, for every
# test): the scripts load them, and a package that does not load fails there.
if ! Rscript -e 'p <- c("posterior", "bayesplot", "ggplot2")
                 ok <- nzchar(vapply(p, function(x) system.file(package = x), ""))
                 if (!all(ok)) message("missing R packages: ", paste(p[!ok], collapse = " "))
                 quit(status = !all(ok))'; then
  echo "skipping" >&2
  exit 77
fi
exec Rscript "$@"
