\name{msirfit_predict}
\alias{msirfit_predict}
\title{Posterior predictive case counts}
\description{
Runs the model through the program once at each of \code{ndraws} draws of
the posterior and gives the expected and simulated reported cases by year
and band: the band of the fit plot in a form to re-plot.
}
\usage{
msirfit_predict(fit, ndraws = 100, seed = 1, cores = 1, program = NULL)
}
\arguments{
\item{fit}{a fit, or a start or posterior directory (see
  \code{\link{msirfit_fit}}).}
\item{ndraws}{draws to run the model at, sampled without replacement (all
  of them when there are fewer).}
\item{seed}{seed of R's generator, for the sample of draws and the
  simulated counts.}
\item{cores}{runs of the program at once.}
\item{program}{the program, see \code{\link{msirfit_program}}.}
}
\details{
Each run is one model run (\code{NSIM 1}) from the fit's inputs with the
draw as start values. The expected reported cases of a band and year are
\code{UNDERREP} x the band's reference population x the band's new
infections that year / the band's population that year, as the analysis
scripts' fit plot computes them; the simulated count is one negative
binomial draw of size \code{OVERDISP} and that mean. The fitted years'
bands are those of the fit's \file{var_inc_YEAR} files.
}
\value{A data frame, one row per draw, year and band: \code{year},
\code{band} (\code{"age 0"}, \code{"ages 1-4"}, ...), \code{first_age},
\code{last_age}, \code{draw} (the \code{.draw} of
\code{\link{msirfit_draws}}), \code{expected}, \code{simulated} and
\code{observed}.}
\examples{
p <- msirfit_predict(msirfit_example("fit"), ndraws = 4)
head(p)
library(ggplot2)
ggplot(p, aes(year)) +
  geom_line(aes(y = simulated, group = draw), alpha = 0.3) +
  geom_point(aes(y = observed)) +
  facet_wrap(~band, scales = "free_y")
}
