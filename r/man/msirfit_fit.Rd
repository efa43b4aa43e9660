\name{msirfit_fit}
\alias{msirfit_fit}
\alias{print.msirfit_fit}
\alias{summary.msirfit_fit}
\alias{as_draws_df.msirfit_fit}
\alias{as_draws.msirfit_fit}
\title{The fit of a start directory whose posterior has run}
\description{
The object \code{\link{msirfit_posterior}} returns, made from the files the
posterior left in a directory.
}
\usage{
msirfit_fit(dir)
\method{print}{msirfit_fit}(x, ...)
\method{summary}{msirfit_fit}(object, ...)
\method{as_draws_df}{msirfit_fit}(x, ...)
\method{as_draws}{msirfit_fit}(x, ...)
}
\arguments{
\item{dir}{a start directory holding \file{posterior/} (left by
  \code{\link{msirfit_posterior}} or \file{scripts/posterior.sh}), or that
  \file{posterior/} directory.}
\item{x, object}{a fit.}
\item{...}{not used.}
}
\value{\code{msirfit_fit}: a list of class \code{msirfit_fit} with
\code{dir} (the start directory) and \code{posterior} (its posterior
directory). \code{print} shows the verdict and the summary;
\code{summary} is \code{\link{msirfit_summary}};
\code{posterior::as_draws_df} and \code{posterior::as_draws} are \code{\link{msirfit_draws}}.}
\examples{
fit <- msirfit_fit(msirfit_example("fit"))
fit
posterior::as_draws_df(fit)
}
