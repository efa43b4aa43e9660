# Loads the R package msirfit, which holds the code of the scripts here, from
# the library the build installs it into: MSIRFIT_R_LIBRARY when set, else
# build/r-library of this checkout. When that library has no msirfit (a build
# of the program alone), r/ is installed there first, once: into a folder of
# its own, then moved in whole, so that scripts started together do not read
# half an installation.
local({
  analysis <- Filter(Negate(is.null), lapply(sys.frames(), function(e) get0("ofile", envir = e, inherits = FALSE)))
  analysis <- dirname(normalizePath(analysis[[length(analysis)]]))
  root <- dirname(analysis)
  library <- Sys.getenv("MSIRFIT_R_LIBRARY", file.path(root, "build", "r-library"))
  stop_script <- function(...) {
    cat(sprintf("analysis: error: %s\n", sprintf(...)), file = stderr())
    quit(save = "no", status = 1)
  }
  if (!file.exists(file.path(library, "msirfit", "DESCRIPTION"))) {
    dir.create(library, recursive = TRUE, showWarnings = FALSE)
    staging <- tempfile("installing-", tmpdir = library)
    dir.create(staging)
    log <- file.path(library, "install.log")
    status <- system2(file.path(R.home("bin"), "R"),
                      c("CMD", "INSTALL", "--no-test-load", "-l", shQuote(staging), shQuote(file.path(root, "r"))),
                      stdout = log, stderr = log)
    if (status == 0) file.rename(file.path(staging, "msirfit"), file.path(library, "msirfit"))
    unlink(staging, recursive = TRUE)
    if (!file.exists(file.path(library, "msirfit", "DESCRIPTION")))
      stop_script("cannot install the R package of %s into '%s' (see %s)", file.path(root, "r"), library, log)
  }
  loaded <- tryCatch(loadNamespace("msirfit", lib.loc = library), error = function(e) e)
  if (inherits(loaded, "error"))
    stop_script("cannot load the R package msirfit of '%s': %s", library, conditionMessage(loaded))
})
