\name{msirfit-package}
\alias{msirfit-package}
\docType{package}
\title{Fit the age-structured transmission model of msirfit from R}
\description{
The package drives the compiled \command{msirfit} program and the scripts of
its checkout; it does not compute the model or the sampler itself.
\itemize{
\item \code{\link{msirfit_read_inputs}}, \code{\link{msirfit_set}} and
  \code{\link{msirfit_write_inputs}}: the input files of a start directory as
  data frames and matrices, and back (checked, written whole or not at all).
\item \code{\link{msirfit_check}}: the program's strict check as a data frame.
\item \code{\link{msirfit_posterior}}: the one-command posterior
  (\file{scripts/posterior.sh}) with a progress bar; an interrupt stops it and
  the same call goes on.
\item \code{\link{msirfit_draws}}, \code{\link{msirfit_summary}},
  \code{\link{msirfit_verdict}}, \code{\link{msirfit_chains}}: the results as
  \pkg{posterior} draws and data frames.
\item \code{\link{msirfit_predict}}: posterior predictive case counts.
}
The program is found by \code{\link{msirfit_program}}, the scripts by
\code{\link{msirfit_root}}.
}
\keyword{package}
