# Reported cases as the model expects and predicts them: new infections of a
# band's ages in a year turned into expected reported cases, and the
# likelihood's negative binomial around them.

#' Read an age-by-year record of a run
#'
#' @param path the record: 90 lines (ages) of one value per calendar year.
#' @param nyears the calendar's years.
#' @return An ages x years matrix; `NULL` when the file is missing or holds
#'   another number of values (a run cut short).
#' @keywords internal
#' @noRd
read_record <- function(path, nyears) {
  if (!file.exists(path)) return(NULL)
  x <- tryCatch(scan(path, what = double(), quiet = TRUE), error = function(e) NULL,
                warning = function(w) NULL)
  if (length(x) != NAGES * nyears) return(NULL)
  matrix(x, nrow = NAGES, byrow = TRUE)
}

#' The sums of a record over age bands
#'
#' @param record an ages x years matrix (ages from 0).
#' @param first_age,last_age each band's ages.
#' @param column each band's column of the record (its year).
#' @return One sum per band.
#' @keywords internal
#' @noRd
band_sums <- function(record, first_age, last_age, column) {
  mapply(function(lo, hi, col) sum(record[(lo:hi) + 1, col]), first_age, last_age, column)
}

#' A band's name
#'
#' @param first_age,last_age the band's ages.
#' @return "age 4" or "ages 5-14".
#' @keywords internal
#' @noRd
band_labels <- function(first_age, last_age) {
  ifelse(first_age == last_age, sprintf("age %d", first_age), sprintf("ages %d-%d", first_age, last_age))
}

#' Expected reported cases
#'
#' UNDERREP x reference population x new infections of the band / the band's
#' population; 0 for a band without population.
#'
#' @param underrep the state's UNDERREP.
#' @param reference each band's reference population (of its case file).
#' @param infected,population each band's new infections and population that year.
#' @return One value per band.
#' @keywords internal
#' @noRd
expected_cases <- function(underrep, reference, infected, population) {
  ifelse(population > 0, underrep * reference * infected / population, 0)
}

#' Predicted reported cases
#'
#' The likelihood's negative binomial around expected cases: one draw for
#' each, from R's generator, which the caller seeds.
#'
#' @param expected expected reported cases.
#' @param size OVERDISP for each (recycled).
#' @return The counts, as many as `expected`.
#' @keywords internal
#' @noRd
predicted_cases <- function(expected, size) {
  stats::rnbinom(length(expected), size = size, mu = expected)
}
