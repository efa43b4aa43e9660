\name{msirfit_summary}
\alias{msirfit_summary}
\alias{msirfit_verdict}
\title{The summary and the verdict of a posterior}
\description{
\file{posterior/summary.csv} and \file{posterior/verdict}, as the
posterior's last check wrote them.
}
\usage{
msirfit_summary(x)
msirfit_verdict(x)
}
\arguments{
\item{x}{a fit, or a start or posterior directory (see
  \code{\link{msirfit_fit}}).}
}
\value{\code{msirfit_summary}: a data frame, one row per parameter:
\code{parameter}, \code{mean}, \code{sd}, \code{q2.5}, \code{q50},
\code{q97.5}, \code{rhat} (rank-normalised split R-hat), \code{ess_bulk},
\code{ess_tail}, \code{status} (\code{"ok"}, \code{"held"} or what falls
short) and \code{prior} (\code{"beta(2, 5)"}, \code{"flat on [0, inf)"}).
\code{msirfit_verdict}: a list, \code{converged} (\code{TRUE} or
\code{FALSE}) and \code{text}, the verdict's first line (its figures, and what
to do when not converged; the file's lines after it name the priors). Trust the intervals only when \code{converged}.}
\examples{
fit <- msirfit_example("fit")
msirfit_summary(fit)
msirfit_verdict(fit)$converged
}
