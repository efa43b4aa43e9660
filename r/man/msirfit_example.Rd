\name{msirfit_example}
\alias{msirfit_example}
\title{The small example bundled with the package}
\description{
A start directory made from the checkout's \file{examples/france}: the
calendar cut to 1990..2015, the fitted years 2011..2015, a 50-year burn-in
at the rates of 1990, 10 million persons in 1990 and start values at the
example's true values (\code{BETA} 0.919, \code{ALPHA} 0.004,
\code{OVERDISP} 10, \code{UNDERREP} 0.5). A model run takes about 0.2 s.
}
\usage{
msirfit_example(which = c("inputs", "fit"))
}
\arguments{
\item{which}{\code{"inputs"}: the start directory; \code{"fit"}: the same
  inputs with a short posterior of 2 chains in \file{posterior/} (its
  \file{draws.csv}, \file{summary.csv}, \file{verdict} and the chains'
  traces; far from converged, it only shows the layout).}
}
\value{The directory's path. It is in the package's installation: do not
run chains in it; copy it, or write its inputs elsewhere with
\code{\link{msirfit_write_inputs}}.}
\examples{
list.files(file.path(msirfit_example(), "input_files"))
readLines(file.path(msirfit_example("fit"), "posterior", "verdict"))
}
