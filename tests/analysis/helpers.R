# Shared by the analysis tests: running a script, comparing numbers, and
# reading a trace independently of analysis/common.R.

args <- commandArgs(trailingOnly = TRUE)
SOURCE_DIR <- normalizePath(args[1])
WORK <- normalizePath(args[2])

failures <- character()
check <- function(ok, ...) {
  if (!isTRUE(ok)) failures <<- c(failures, paste0(...))
  invisible(ok)
}

# Equal within a relative tolerance, NA matching NA only; a failure names the
# first element that differs.
same <- function(actual, expected, what, tolerance = 1e-9) {
  actual <- as.numeric(actual)
  expected <- as.numeric(expected)
  if (length(actual) != length(expected))
    return(check(FALSE, what, ": ", length(actual), " values, expected ", length(expected)))
  close <- ifelse(is.na(expected), is.na(actual),
                  !is.na(actual) & abs(actual - expected) <= tolerance * pmax(1, abs(expected)))
  i <- which(!close)[1]
  check(is.na(i), what, ": element ", i, " is ", format(actual[i], digits = 15), ", expected ",
        format(expected[i], digits = 15))
}

# Runs an analysis script; returns its exit status and what it printed.
run_script <- function(name, script_args) {
  out <- tempfile()
  err <- tempfile()
  status <- system2("Rscript", c(file.path(SOURCE_DIR, "analysis", name), shQuote(script_args)),
                    stdout = out, stderr = err)
  result <- list(status = status, stdout = paste(readLines(out), collapse = "\n"),
                 stderr = paste(readLines(err), collapse = "\n"))
  unlink(c(out, err))
  result
}

# A trace as the program writes it: 8 tab-separated columns, likelihood kept
# as text; -inf reads as -Inf.
raw_trace <- function(path) {
  t <- read.table(path, sep = "\t", colClasses = c("integer", rep("numeric", 4), rep("character", 2),
                                                    "integer"))
  names(t) <- c("isim", "BETA", "ALPHA", "OVERDISP", "UNDERREP", "lkh", "log10lkh", "id")
  t$log10lkh <- as.numeric(t$log10lkh)
  t
}

write_trace <- function(t, path) {
  lines <- paste(t$isim, sprintf("%e", t$BETA), sprintf("%e", t$ALPHA), sprintf("%e", t$OVERDISP),
                 sprintf("%e", t$UNDERREP), t$lkh, sprintf("%e", t$log10lkh), t$id, sep = "\t")
  lines <- sub("\t-Inf\t", "\t-inf\t", lines, fixed = TRUE)
  writeLines(lines, path)
  path
}

finish <- function() {
  if (length(failures) > 0) {
    cat(paste0("FAILED: ", failures, "\n"), sep = "", file = stderr())
    quit(save = "no", status = 1)
  }
  cat("ok\n")
}
