# Shared by the analysis tests: running a script and comparing numbers.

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

finish <- function() {
  if (length(failures) > 0) {
    cat(paste0("FAILED: ", failures, "\n"), sep = "", file = stderr())
    quit(save = "no", status = 1)
  }
  cat("ok\n")
}
