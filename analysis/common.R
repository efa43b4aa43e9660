# What posterior_steps.R, pool_proposal.R and calibration.R take from the R
# package msirfit (r/), under the names they have always used: the trace
# reader, the priors and the command-line parser. The package's errors and
# warnings are said as these scripts say their own: on stderr, prefixed with
# the script's name; an error ends the script with exit status 1.

local({
  here <- Filter(Negate(is.null), lapply(sys.frames(), function(e) get0("ofile", envir = e, inherits = FALSE)))
  here <- Filter(function(f) basename(f) == "common.R", here)
  source(file.path(dirname(normalizePath(here[[length(here)]])), "package.R"))
})

script_name <- "analysis"
fail <- function(...) {
  cat(sprintf("%s: error: %s\n", script_name, sprintf(...)), file = stderr())
  quit(save = "no", status = 1)
}
note <- function(...) {
  cat(sprintf("%s: warning: %s\n", script_name, sprintf(...)), file = stderr())
}

# Runs a function of the package as the scripts run their own code.
as_script <- function(f) {
  force(f)
  function(...) withCallingHandlers(f(...),
    msirfit_note = function(w) {
      note("%s", w$text)
      invokeRestart("muffleWarning")
    },
    msirfit_error = function(e) fail("%s", e$text),
    msirfit_help = function(h) {
      cat(h$usage)
      quit(save = "no", status = 0)
    })
}

local({
  package <- asNamespace("msirfit")
  for (name in c("PARAMETERS", "PARAMETER_UPPER", "without_jit", "sampling", "read_parameter_keys", "box_text",
                 "prior_mass", "prior_density", "prior_draws", "improper_parameters"))
    assign(name, get(name, envir = package), envir = globalenv())
  for (name in c("parse_args", "parse_count", "read_trace", "read_priors"))
    assign(name, as_script(get(name, envir = package)), envir = globalenv())
})
