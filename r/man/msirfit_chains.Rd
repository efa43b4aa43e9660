\name{msirfit_chains}
\alias{msirfit_chains}
\title{Chains as one draws_df}
\description{
The traces of chains run by \file{scripts/run-chains.sh} (or by hand) as one
\pkg{posterior} \code{draws_df}, for \code{posterior::summarise_draws} and
\code{bayesplot::mcmc_trace}.
}
\usage{
msirfit_chains(dirs, burnin = 0)
}
\arguments{
\item{dirs}{start directories of \file{scripts/run-chains.sh} (their
  \file{chains/chain_K}, in the order of K), chain directories (holding
  \file{output_files/mcmcprogress}), or both.}
\item{burnin}{iterations dropped from the start of every chain.}
}
\value{A \code{draws_df} of \code{BETA}, \code{ALPHA}, \code{OVERDISP},
\code{UNDERREP} and \code{log10_likelihood}, \code{.chain} numbering the
chains 1, 2, ... in the order found and \code{.iteration} counting from 1
after the burn-in. Chains of different lengths are cut to the shortest,
with a warning; a last trace line without its newline (a chain still
running) is left out.}
\examples{
d <- msirfit_chains(file.path(msirfit_example("fit"), "posterior"), burnin = 4)
posterior::summarise_draws(d)
}
