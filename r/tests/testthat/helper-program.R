# The tests run the real program. Without one they skip, unless
# MSIRFIT_TESTS_NEED_PROGRAM is set (the project's test suite sets it), where
# a missing program is a failure, not a skip.
need_program <- function() {
  found <- tryCatch(msirfit_program(), error = function(e) NULL)
  if (is.null(found)) {
    if (nzchar(Sys.getenv("MSIRFIT_TESTS_NEED_PROGRAM"))) stop("the msirfit program was not found")
    skip("the msirfit program was not found (set MSIRFIT)")
  }
  found
}

need_root <- function() {
  found <- tryCatch(msirfit_root(), error = function(e) NULL)
  if (is.null(found)) {
    if (nzchar(Sys.getenv("MSIRFIT_TESTS_NEED_PROGRAM"))) stop("the msirfit checkout was not found")
    skip("the msirfit checkout was not found (set MSIRFIT_ROOT)")
  }
  found
}

# A start directory of its own with the package's small example.
small_start <- function(name = "start") {
  dir <- file.path(tempfile("msirfit-test-"), name)
  dir.create(dirname(dir))
  file.copy(msirfit_example(), dirname(dir), recursive = TRUE)
  file.rename(file.path(dirname(dir), basename(msirfit_example())), dir)
  dir
}

# Every file of a directory with the digest of its bytes.
digests <- function(dir) {
  files <- sort(list.files(dir, recursive = TRUE, all.files = TRUE))
  stats::setNames(unname(tools::md5sum(file.path(dir, files))), files)
}

# Turns the fit in `dir` (a copy) into an age-distribution fit of the same
# draws: the multinomial of each year's shares, the incidence case files as
# its case files, and the posterior's settings saying so.
as_distribution_fit <- function(dir) {
  input <- file.path(dir, "input_files")
  cat("DISTRIBUTION_LIKELIHOOD\tmultinomial\n", file = file.path(input, "parameters"), append = TRUE)
  for (f in list.files(input, "^var_inc_"))
    file.copy(file.path(input, f), file.path(input, sub("var_inc_", "distr_cases_by_age_", f)))
  settings <- file.path(dir, "posterior", "settings")
  old <- if (file.exists(settings)) readLines(settings) else "fit incidence"
  writeLines(sub("^fit incidence$", "fit distribution", old), settings)
  invisible(dir)
}
