# Priors of the four parameters as R values, written as the parameter
# file's PRIOR_ keys read them: FAMILY<tab>P1<tab>P2.

#' A prior of one parameter
#'
#' The prior of `BETA`, `ALPHA`, `OVERDISP` or `UNDERREP` as the program
#' reads it, to give to [msirfit_set()] as `PRIOR_BETA` and so on: the
#' density of R's `d*()` function of the family with these two parameters,
#' on the parameter's own scale, cut to its bounds (at least 0, `UNDERREP`
#' at most 1). A prior enters the exact rule only: set `EXACT_METROPOLIS =
#' 1` too. Without a prior a parameter's prior is flat on its bounds.
#'
#' @param family one of `"normal"` (mean, sd), `"lognormal"` (meanlog,
#'   sdlog), `"gamma"` (shape, rate), `"beta"` (shape1, shape2) or
#'   `"uniform"` (min, max).
#' @param p1,p2 the family's two parameters, in the order of R's density
#'   function; an sd, a shape or a rate must be above 0, a uniform's min
#'   below its max.
#' @param x a prior.
#' @param ... not used.
#' @return An object of class `msirfit_prior`: `family` and the named
#'   `parameters`. A prior the program would refuse is an error of class
#'   `msirfit_bad_prior`.
#' @examples
#' msirfit_prior("beta", 20, 20)
#' x <- msirfit_read_inputs(msirfit_example())
#' x <- msirfit_set(x, EXACT_METROPOLIS = 1, PRIOR_OVERDISP = msirfit_prior("gamma", 2, 0.1),
#'                  PRIOR_BETA = "lognormal 0 1")
#' tail(x$parameters, 2)
#' @export
msirfit_prior <- function(family, p1, p2) {
  if (!is.character(family) || length(family) != 1 || !family %in% names(PRIOR_FAMILIES))
    cli::cli_abort(c("{.arg family} must be one of {.val {names(PRIOR_FAMILIES)}}, not {.val {family}}"),
                   class = "msirfit_bad_prior")
  info <- PRIOR_FAMILIES[[family]]
  p <- list(p1, p2)
  for (i in 1:2) {
    x <- p[[i]]
    if (!is.numeric(x) || length(x) != 1 || !is.finite(x))
      cli::cli_abort("the {family} prior's {info$parameters[i]} must be a finite number, not {.val {x}}",
                     class = "msirfit_bad_prior")
    if (info$positive[i] && x <= 0)
      cli::cli_abort("the {family} prior's {info$parameters[i]} must be above 0, not {x}",
                     class = "msirfit_bad_prior")
  }
  if (family == "uniform" && !(p1 < p2))
    cli::cli_abort("the uniform prior's min {p1} must be below its max {p2}", class = "msirfit_bad_prior")
  structure(list(family = family, parameters = stats::setNames(c(p1, p2), info$parameters)),
            class = "msirfit_prior")
}

# The prior a PRIOR_ key is set to: a prior, c("beta", 20, 20) or
# "beta 20 20" (blanks or tabs between the words).
as_prior <- function(value, key) {
  if (inherits(value, "msirfit_prior")) return(value)
  words <- if (is.character(value) && length(value) == 1) strsplit(trimws(value), "[ \t]+")[[1]] else value
  if (!is.character(words) || length(words) != 3)
    cli::cli_abort(c("{key} takes a prior: {.code msirfit_prior(\"beta\", 20, 20)}, {.code c(\"beta\", 20, 20)} or {.code \"beta 20 20\"}",
                     x = "not {.val {value}}"), class = "msirfit_bad_prior")
  numbers <- suppressWarnings(as.numeric(words[2:3]))
  msirfit_prior(words[1], numbers[1], numbers[2])
}

# The parameter file's value of a prior.
prior_text <- function(prior) paste(c(prior$family, format_number(unname(prior$parameters))), collapse = "\t")

#' @rdname msirfit_prior
#' @export
format.msirfit_prior <- function(x, ...) {
  sprintf("%s(%s)", x$family, paste(names(x$parameters), format_number(unname(x$parameters)), sep = " = ",
                                   collapse = ", "))
}

#' @rdname msirfit_prior
#' @export
print.msirfit_prior <- function(x, ...) {
  cat("msirfit prior: ", format(x), "\n", sep = "")
  invisible(x)
}
