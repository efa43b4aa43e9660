\name{msirfit_draws}
\alias{msirfit_draws}
\title{The draws of a posterior}
\description{
The kept draws of the sampling chains (\file{posterior/draws.csv}) as a
\pkg{posterior} \code{draws_df}.
}
\usage{
msirfit_draws(x)
}
\arguments{
\item{x}{a fit, or a start or posterior directory (see
  \code{\link{msirfit_fit}}).}
}
\value{A \code{draws_df} with the variables \code{BETA}, \code{ALPHA},
\code{OVERDISP}, \code{UNDERREP} and \code{log10_likelihood} (base-10 log
of the likelihood), \code{.chain} the chain's number K (of
\file{posterior/chains/chain_K}) and \code{.iteration} counting each
chain's kept draws from 1. The values are those of the chains' traces (7
significant digits).}
\seealso{\code{\link{msirfit_chains}} for chains run otherwise.}
\examples{
d <- msirfit_draws(msirfit_example("fit"))
posterior::summarise_draws(d)
bayesplot::mcmc_trace(d, pars = c("BETA", "UNDERREP"))
}
