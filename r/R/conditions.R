# Errors and warnings of the pipeline's functions. Each keeps its text as
# written in `text`, so that the command-line entries print it on one line
# as they always have, while cli shows it wrapped to the console in R.

#' Signal an error of the pipeline
#'
#' @param class the error's own class; every one is also `msirfit_error`.
#' @param format,... a [sprintf()] format and its values: the message.
#' @return Does not return.
#' @keywords internal
#' @noRd
abort_text <- function(class, format, ...) {
  text <- sprintf(format, ...)
  cli::cli_abort("{text}", class = c(class, "msirfit_error"), text = text, call = NULL)
}

#' Warn about something the caller may want to know, and go on
#'
#' @param format,... a [sprintf()] format and its values: the message.
#' @return `NULL`, invisibly.
#' @keywords internal
#' @noRd
warn_text <- function(format, ...) {
  text <- sprintf(format, ...)
  cli::cli_warn("{text}", class = "msirfit_note", text = text)
}
