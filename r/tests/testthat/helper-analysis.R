# Shared by the tests of the pipeline's analysis steps.

# Equal within a relative tolerance (of the larger of 1 and the expected
# value), NA matching NA only; a failure names the first element that differs.
expect_close <- function(actual, expected, tolerance = 1e-9) {
  actual <- as.numeric(actual)
  expected <- as.numeric(expected)
  expect_length(actual, length(expected))
  close <- ifelse(is.na(expected), is.na(actual),
                  !is.na(actual) & abs(actual - expected) <= tolerance * pmax(1, abs(expected)))
  i <- which(!close)[1]
  expect(is.na(i), sprintf("element %d is %s, expected %s", i, format(actual[i], digits = 15),
                           format(expected[i], digits = 15)))
}

# A command-line entry run in this session: what it printed, and status 1
# with the message of the error that ends it (as the entry prints it).
answer <- function(main, argv) {
  status <- 0
  message <- ""
  out <- utils::capture.output(tryCatch({
    main(argv)
    invisible()
  }, msirfit_error = function(e) {
    status <<- 1
    message <<- e$text
  }))
  list(status = status, stdout = paste(out, collapse = "\n"), stderr = message)
}

# A scratch directory of the test's own.
scratch <- function(name) {
  d <- file.path(tempfile("msirfit-steps-"), name)
  dir.create(d, recursive = TRUE)
  d
}

# A chain's trace with the given lines written where the program writes it;
# returns the chain's directory.
trace_chain <- function(dir, lines) {
  d <- file.path(dir, "output_files")
  dir.create(d, recursive = TRUE)
  writeLines(lines, file.path(d, "mcmcprogress"))
  dir
}
