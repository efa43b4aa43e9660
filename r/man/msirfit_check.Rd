\name{msirfit_check}
\alias{msirfit_check}
\title{Check a start directory with the program}
\description{
Runs \code{msirfit -check 1}: every input a run would read, read strictly;
nothing is run and no file is written.
}
\usage{
msirfit_check(dir, fitinc = 1, program = NULL)
}
\arguments{
\item{dir}{a start directory.}
\item{fitinc}{1 checks the incidence fit's case files, 0 the
  age-distribution fit's.}
\item{program}{the program, see \code{\link{msirfit_program}}.}
}
\value{A data frame with columns \code{file} (relative to \code{dir}, for
instance \code{"input_files/parameters"}), \code{line} (integer; \code{NA}
for a problem of the file as a whole) and \code{message}; no rows when all
is well.}
\examples{
dir <- file.path(tempdir(), "broken")
msirfit_write_inputs(msirfit_read_inputs(msirfit_example()), dir)
cat("SD_BTEA\\t0.1\\n", file = file.path(dir, "input_files", "parameters"), append = TRUE)
msirfit_check(dir)
\dontshow{unlink(dir, recursive = TRUE)}
}
