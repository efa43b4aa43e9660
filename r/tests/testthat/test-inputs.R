# Reading and writing the input files.

run_trace <- function(dir, nsim = 2) {
  p <- file.path(dir, "input_files", "parameters")
  lines <- readLines(p)
  writeLines(sub("^NSIM\t.*", paste0("NSIM\t", nsim), lines), p)
  status <- system2(need_program(), c("-s", "1", "-e", dir), stdout = FALSE, stderr = FALSE)
  expect_equal(status, 0)
  readBin(file.path(dir, "output_files", "mcmcprogress"), "raw", 1e6)
}

test_that("the example round-trips byte for byte and gives the same run", {
  example <- file.path(need_root(), "examples", "france")
  x <- msirfit_read_inputs(example)
  expect_s3_class(x, "msirfit_inputs")
  expect_equal(dim(x$mortality), c(90, 166))
  expect_equal(dimnames(x$mortality)$year[c(1, 166)], c("1850", "2015"))
  expect_equal(x$calendar$FIT_FIRST_YEAR, 1991L)
  expect_equal(names(x$cases), c("year", "first_age", "last_age", "cases", "reference_population"))
  expect_equal(nrow(x$cases), 25 * 12)
  # The first band of 1991 as the file has it.
  expect_equal(unlist(x$cases[1, -1]), c(first_age = 0, last_age = 0, cases = 150597,
                                          reference_population = 814441))
  expect_equal(x$births$birth_rate[1:2], c(0.0285, 0.02837))
  out <- file.path(tempfile(), "copy")
  msirfit_write_inputs(x, out)
  expect_identical(digests(file.path(out, "input_files")), digests(file.path(example, "input_files")))
  copy <- file.path(tempfile(), "original")
  dir.create(copy, recursive = TRUE)
  file.copy(file.path(example, "input_files"), copy, recursive = TRUE)
  # The bytes are the same, so one iteration of the example's slow runs shows
  # that the program reads the copy as it reads the example.
  expect_identical(run_trace(out, nsim = 1), run_trace(copy, nsim = 1))
})

test_that("values the example's layout cannot hold are written so that the run is the same", {
  dir <- small_start()
  # 1/3 by hand in the mortality file: 17 digits among the 7-digit values.
  f <- file.path(dir, "input_files", "mortTOTAL_FR_1990_2015")
  lines <- readLines(f)
  fields <- strsplit(lines[5], "\t")[[1]]
  fields[3] <- sprintf("%.17g", 1 / 3)
  lines[5] <- paste(fields, collapse = "\t")
  writeLines(lines, f)
  x <- msirfit_read_inputs(dir)
  expect_identical(x$mortality[5, 3], 1 / 3)
  out <- file.path(tempfile(), "out")
  msirfit_write_inputs(x, out)
  # Written in another form than the hand-made file, but the same doubles.
  expect_false(identical(readLines(file.path(out, "input_files", "mortTOTAL_FR_1990_2015")), lines))
  expect_identical(msirfit_read_inputs(out)$mortality, x$mortality)
  expect_identical(run_trace(out), run_trace(dir))
})

test_that("the calendar and msirfit_set change the parameter file and the file names", {
  x <- msirfit_read_inputs(msirfit_example())
  x <- msirfit_set(x, NSIM = 250000, SD_BETA = 0.1 + 0.2, DATA_TAG = "XX", RUN_FILES = "none")
  x$calendar$CONTACT_YEAR <- 2010L
  out <- file.path(tempfile(), "out")
  msirfit_write_inputs(x, out, check = FALSE)
  p <- readLines(file.path(out, "input_files", "parameters"))
  expect_true("NSIM\t250000" %in% p)
  expect_true("SD_BETA\t0.30000000000000004" %in% p)
  expect_equal(tail(p, 3), c("DATA_TAG\tXX", "RUN_FILES\tnone", "CONTACT_YEAR\t2010"))
  expect_true(file.exists(file.path(out, "input_files", "matrix_XX_school")))
  expect_true(file.exists(file.path(out, "input_files", "mortTOTAL_XX_1990_2015")))
  back <- msirfit_read_inputs(out)
  expect_identical(back$calendar$CONTACT_YEAR, 2010L)
  expect_identical(back$contacts, x$contacts)
  expect_identical(back$cases, x$cases)
})

# Each case breaks the example's inputs in one way; writing must stop with
# the file and line, and leave the directory as it was.
broken <- list(
  list(name = "a negative count", file = "input_files/var_inc_2013", line = 3L, pattern = "cases is -5",
       edit = function(x) { x$cases$cases[x$cases$year == 2013][3] <- -5; x }),
  list(name = "a count that is not whole", file = "input_files/var_inc_2011", line = 1L,
       pattern = "whole number", edit = function(x) { x$cases$cases[1] <- 12.5; x }),
  list(name = "a band outside the ages", file = "input_files/var_inc_2012", line = 2L, pattern = "ages within 0..89",
       edit = function(x) { x$cases$last_age[x$cases$year == 2012][2] <- 95L; x }),
  list(name = "a fitted year without cases", file = "input_files/var_inc_2014", line = NA_integer_, pattern = "no rows for the fitted year 2014",
       edit = function(x) { x$cases <- x$cases[x$cases$year != 2014, ]; x }),
  list(name = "cases of a year outside the calendar", file = "input_files/var_inc_2020", line = NA_integer_,
       pattern = "outside the calendar", edit = function(x) {
         extra <- x$cases[x$cases$year == 2015, ]; extra$year <- 2020L; x$cases <- rbind(x$cases, extra); x }),
  list(name = "mortality of too few years", file = "input_files/mortTOTAL_FR_1990_2015", line = NA_integer_,
       pattern = "90 ages x 26 years", edit = function(x) { x$mortality <- x$mortality[, -1]; x }),
  list(name = "mortality of other years than the calendar's", file = "input_files/mortTOTAL_FR_1990_2015",
       line = NA_integer_, pattern = "the calendar needs 1990..2015",
       edit = function(x) { colnames(x$mortality) <- as.character(1991:2016); x }),
  list(name = "births of other years", file = "input_files/birth_rate_FR_1990_2015", line = NA_integer_,
       pattern = "the calendar needs 1990..2015", edit = function(x) { x$births$year <- x$births$year + 1L; x }),
  list(name = "a negative contact", file = "input_files/matrix_FR_others", line = 7L, pattern = "field 8",
       edit = function(x) { x$contacts$others[7, 8] <- -1; x }),
  list(name = "a missing contact", file = "input_files/matrix_FR_school", line = 1L, pattern = "field 2 is NA",
       edit = function(x) { x$contacts$school[1, 2] <- NA; x }),
  list(name = "a fit year after the last year", file = "input_files/parameters", line = NA_integer_,
       pattern = "FIT_LAST_YEAR 2016 must be within FIT_FIRST_YEAR 2011 to LAST_YEAR 2015", edit = function(x) { x$calendar$FIT_LAST_YEAR <- 2016L; x }),
  list(name = "fitting the first year", file = "input_files/parameters", line = NA_integer_,
       pattern = "FIT_FIRST_YEAR 1990 must be a year after FIRST_YEAR 1990",
       edit = function(x) msirfit_set(x, FIT_FIRST_YEAR = 1990)),
  list(name = "serology in the first year", file = "input_files/parameters", line = NA_integer_,
       pattern = "SEROLOGY_YEAR 1990 must be a year after FIRST_YEAR 1990",
       edit = function(x) msirfit_set(x, SEROLOGY_YEAR = 1990)),
  list(name = "contacts of a year outside the calendar", file = "input_files/parameters", line = NA_integer_,
       pattern = "CONTACT_YEAR 2016 must be within", edit = function(x) msirfit_set(x, CONTACT_YEAR = 2016)),
  list(name = "no burn-in", file = "input_files/parameters", line = NA_integer_,
       pattern = "BURNIN_YEARS 0 must be at least 1", edit = function(x) msirfit_set(x, BURNIN_YEARS = 0)),
  list(name = "no population", file = "input_files/parameters", line = NA_integer_,
       pattern = "FIRST_YEAR_POPULATION must be a positive number",
       edit = function(x) { x$calendar$FIRST_YEAR_POPULATION <- 0; x }),
  list(name = "a key the program does not know", file = "input_files/parameters", line = 16L,
       pattern = "unknown key SD_BTEA", edit = function(x) msirfit_set(x, SD_BTEA = 0.1)),
  list(name = "a start value out of bounds", file = "input_files/parameters", line = 6L,
       pattern = "UNDERREPSTART", edit = function(x) msirfit_set(x, UNDERREPSTART = 1.5))
)

test_that("writing refuses broken inputs with the file and line, and leaves the directory as it was", {
  need_program()
  x <- msirfit_read_inputs(msirfit_example())
  existing <- small_start()
  before <- digests(existing)
  for (case in broken) {
    for (dir in c(existing, file.path(tempfile(), "new"))) {
      err <- tryCatch(msirfit_write_inputs(case$edit(x), dir), error = function(e) e)
      expect_s3_class(err, "msirfit_invalid_inputs")
      p <- err$problems
      expect_equal(p$file[1], case$file, label = case$name)
      expect_equal(p$line[1], case$line, label = case$name)
      expect_match(p$message[1], case$pattern, fixed = TRUE, label = case$name)
      expect_match(conditionMessage(err), case$file, fixed = TRUE)
    }
    expect_false(dir.exists(dir), label = case$name)
    expect_identical(digests(existing), before, label = case$name)
    expect_identical(list.files(existing, all.files = TRUE, no.. = TRUE), "input_files")
  }
})

test_that("a case table of the wrong shape or types is refused up front, naming the column", {
  x <- msirfit_read_inputs(msirfit_example())
  bad <- list(
    list(edit = function(c) { c$cases <- as.character(c$cases); c }, says = "\"cases\" must be numeric"),
    list(edit = function(c) { names(c)[5] <- "ref_pop"; c }, says = "no column \"reference_population\""),
    list(edit = function(c) { c$first_age <- NULL; c$last_age <- NULL; c }, says = "no columns \"first_age\" and \"last_age\""),
    list(edit = function(c) as.matrix(c), says = "must be a data frame")
  )
  for (b in bad) {
    y <- x
    y$cases <- b$edit(y$cases)
    out <- file.path(tempfile(), "out")
    expect_error(msirfit_write_inputs(y, out, check = FALSE), b$says, fixed = TRUE, class = "msirfit_bad_cases")
    expect_false(dir.exists(out))
  }
})
