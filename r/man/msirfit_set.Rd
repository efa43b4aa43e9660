\name{msirfit_set}
\alias{msirfit_set}
\title{Set keys of the parameter file}
\description{
Changes the values of keys in the inputs' parameter file, or adds keys.
}
\usage{
msirfit_set(inputs, ...)
}
\arguments{
\item{inputs}{what \code{\link{msirfit_read_inputs}} returns.}
\item{...}{\code{KEY = value} pairs. A key the file has takes the value on
  its last line (the one the program uses); a new key is added at the end.
  Numbers are written in the fewest digits that read back as the same double
  (whole numbers in plain digits). Calendar keys also change
  \code{inputs$calendar}.}
}
\value{The changed inputs.}
\examples{
x <- msirfit_read_inputs(msirfit_example())
x <- msirfit_set(x, NSIM = 500, EXACT_METROPOLIS = 1)
tail(x$parameters, 3)
}
