# What the command-line entries share: their options, and how an entry ends
# (its message on stderr, prefixed with the script's name, and its exit
# status) so that `Rscript analysis/X.R` behaves as a program does.

#' Parse command-line arguments
#'
#' Takes "--name value", "--name=value" and bare flags; "--" ends the
#' options. "-h" or "--help" signals a condition of class `msirfit_help`
#' carrying `usage`, which [run_cli()] prints.
#'
#' @param args the arguments.
#' @param options maps each option's name to `TRUE` when it takes a value,
#'   `FALSE` for a flag.
#' @param usage the usage text, shown with an unknown option.
#' @return A list with the options found and `positional`, the remaining
#'   arguments. Errors have class `msirfit_usage_error`.
#' @keywords internal
#' @noRd
parse_args <- function(args, options, usage) {
  bad <- function(...) abort_text("msirfit_usage_error", ...)
  found <- list()
  positional <- character()
  i <- 1
  while (i <= length(args)) {
    a <- args[i]
    if (a == "--") {
      positional <- c(positional, args[-seq_len(i)])
      break
    }
    if (a %in% c("-h", "--help"))
      stop(structure(class = c("msirfit_help", "condition"), list(message = usage, call = NULL, usage = usage)))
    if (startsWith(a, "--")) {
      name <- sub("^--", "", a)
      value <- NULL
      if (grepl("=", name, fixed = TRUE)) {
        value <- sub("^[^=]*=", "", name)
        name <- sub("=.*$", "", name)
      }
      if (!name %in% names(options)) bad("unknown option --%s\n%s", name, usage)
      if (options[[name]]) {
        if (is.null(value)) {
          if (i == length(args)) bad("option --%s needs a value", name)
          i <- i + 1
          value <- args[i]
        }
        found[[name]] <- value
      } else {
        if (!is.null(value)) bad("option --%s takes no value", name)
        found[[name]] <- TRUE
      }
    } else {
      positional <- c(positional, a)
    }
    i <- i + 1
  }
  found$positional <- positional
  found
}

#' A non-negative whole number given on the command line
#'
#' @param value the argument.
#' @param what what it is, for the error (class `msirfit_usage_error`).
#' @return The number, an integer.
#' @keywords internal
#' @noRd
parse_count <- function(value, what) {
  if (!grepl("^[0-9]+$", value))
    abort_text("msirfit_usage_error", "%s must be a non-negative whole number, not '%s'", what, value)
  as.integer(value)
}

#' Run a command-line entry to its exit status
#'
#' Warnings of the pipeline (class `msirfit_note`) go to stderr as
#' "NAME: warning: ..." as they come; an error as "NAME: error: ..." with
#' status 1; help prints the usage with status 0.
#'
#' @param name the script's name, the prefix of its messages.
#' @param main a function of the arguments that returns the exit status.
#' @param args the arguments.
#' @return The exit status, for `quit()`.
#' @keywords internal
#' @noRd
run_cli <- function(name, main, args) {
  say <- function(kind, text) cat(sprintf("%s: %s: %s\n", name, kind, text), file = stderr())
  tryCatch(
    withCallingHandlers(as.integer(main(args)), msirfit_note = function(w) {
      say("warning", w$text)
      invokeRestart("muffleWarning")
    }),
    msirfit_help = function(h) {
      cat(h$usage)
      0L
    },
    error = function(e) {
      say("error", if (is.null(e$text)) conditionMessage(e) else e$text)
      1L
    })
}

#' Compile nothing ahead for a short run that draws
#'
#' Run once and ended, an entry that draws with ggplot2 would spend more
#' compiling its code as it first runs (R's just-in-time compiler) than the
#' compiled code saves, about a fifth of its time. The images and numbers are
#' the same either way.
#'
#' @return The previous level, invisibly.
#' @keywords internal
#' @noRd
without_jit <- function() invisible(compiler::enableJIT(0))
