\name{msirfit_write_inputs}
\alias{msirfit_write_inputs}
\title{Write the input files of a start directory}
\description{
Writes \file{DIR/input_files} from the R values, validating as it goes, and
runs the program's strict check (\code{-check 1}) before the files are put
in place.
}
\usage{
msirfit_write_inputs(inputs, dir, check = TRUE, program = NULL)
}
\arguments{
\item{inputs}{what \code{\link{msirfit_read_inputs}} returns, changed or not.}
\item{dir}{the start directory; created if need be. Its \file{input_files/}
  is replaced whole; nothing else in it is touched.}
\item{check}{run the program's check; \code{FALSE} writes without the
  program (the checks in R still apply).}
\item{program}{the program, see \code{\link{msirfit_program}}.}
}
\details{
The files are named after the calendar (\file{mortTOTAL_TAG_FIRST_LAST},
\file{birth_rate_TAG_FIRST_LAST}, \file{matrix_TAG_school},
\file{matrix_TAG_others}, one \file{var_inc_YEAR} per year of
\code{cases}), and a calendar value that differs from the parameter file's
is written into it. Tables whose every value reads back from 7 significant
digits (\code{\%.6e}, the layout of the example) are written so, others in
the fewest digits that read back as each double; case counts in whole
digits. So a directory read and written again is the same bytes, and values
changed in R give the run those values.

In R, before anything is written: the calendar's years and their order, the
dimensions of every table (90 ages, the calendar's years, 90 x 90 contacts),
the years of the mortality columns and the births against the calendar, a
case row for every fitted year and none outside the calendar, at most 12
bands a year within ages 0..89, counts and populations that are whole and
not negative, no negative or missing rate. Then the program's check reads
the files as a run would. The files are written to a new directory inside
\code{dir} and moved into place only when both pass.
}
\value{\code{dir}, invisibly. A problem stops it with an error of class
\code{msirfit_invalid_inputs} listing each \code{file:line: message} (the
data frame is the condition's \code{problems}); then \code{dir} is as it was
(a directory it created is removed).}
\seealso{\code{\link{msirfit_check}}}
\examples{
x <- msirfit_read_inputs(msirfit_example())
dir <- file.path(tempdir(), "mine")
msirfit_write_inputs(x, dir, check = FALSE)
x$cases$cases[3] <- -1
tryCatch(msirfit_write_inputs(x, dir, check = FALSE),
         msirfit_invalid_inputs = function(e) e$problems)
\dontshow{unlink(dir, recursive = TRUE)}
}
