# The program's check as a data frame.

test_that("a clean directory has no problems", {
  need_program()
  p <- msirfit_check(msirfit_example())
  expect_identical(p, data.frame(file = character(), line = integer(), message = character(),
                                 severity = character()))
})

test_that("the program's warnings come back as rows of severity warning, and one problem as one row", {
  need_program()
  dir <- small_start()
  parameters <- file.path(dir, "input_files", "parameters")
  cat("EXACT_METROPOLIS\t1\nPRIOR_OVERDISP\tgamma\t2\t0.1\n", file = parameters, append = TRUE)
  p <- msirfit_check(dir)
  expect_identical(p$severity, c("warning", "warning"))
  expect_identical(p$file, rep("input_files/parameters", 2))
  expect_match(p$message, "^(BETA|ALPHA) moves with a flat prior on \\[0, inf\\)")
  # Written from R, the inputs go in place with the warnings as R's.
  out <- file.path(tempfile(), "out")
  warned <- character()
  withCallingHandlers(msirfit_write_inputs(msirfit_read_inputs(dir), out), msirfit_check_warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_identical(warned, p$message)
  expect_true(file.exists(file.path(out, "input_files", "parameters")))
  # One problem: its row alone, not the program's count of problems.
  cat("SD_BTEA\t0.1\n", file = parameters, append = TRUE)
  p <- msirfit_check(dir)
  expect_identical(nrow(p), 1L)
  expect_identical(p$severity, "error")
  expect_identical(p$line, 18L)
})

test_that("a broken directory's problems come back with file, line and message", {
  need_program()
  dir <- small_start()
  input <- file.path(dir, "input_files")
  cat("SD_BTEA\t0.1\n", file = file.path(input, "parameters"), append = TRUE)
  cat("0\t0\t-5\t1\n", file = file.path(input, "var_inc_2012"), append = TRUE)
  lines <- readLines(file.path(input, "var_inc_2014"))
  lines[2] <- sub("^1\t4\t[0-9]+", "1\t4\tmany", lines[2])
  writeLines(lines, file.path(input, "var_inc_2014"))
  file.remove(file.path(input, "birth_rate_FR_1990_2015"))
  p <- msirfit_check(dir)
  expect_named(p, c("file", "line", "message", "severity"))
  expect_true(all(p$severity == "error"))
  expect_type(p$line, "integer")
  key <- p[p$file == "input_files/parameters", ]
  expect_equal(nrow(key), 1)
  expect_equal(key$line, 16L)
  expect_match(key$message, "unknown key SD_BTEA (nearest known key: SD_BETA)", fixed = TRUE)
  expect_true(any(p$file == "input_files/var_inc_2012"))
  expect_true(any(p$file == "input_files/var_inc_2014" & p$line %in% 2L))
  expect_true(any(p$file == "input_files/birth_rate_FR_1990_2015"))
  expect_false(any(is.na(p$file)))
  # The age-distribution fit reads other case files: those are missing.
  d <- msirfit_check(dir, fitinc = 0)
  expect_true(any(grepl("^input_files/distr_cases_by_age_", d$file)))
  expect_false(any(d$file %in% c("input_files/var_inc_2012", "input_files/var_inc_2014")))
})
