\name{msirfit_posterior}
\alias{msirfit_posterior}
\title{Run the posterior of a start directory}
\description{
Runs \file{scripts/posterior.sh} of the checkout on \code{dir}: the climb,
the second warm-up round, the pooled proposal and the sampling chains,
extended until the verdict says converged or the time is out, all in
\file{dir/posterior/}. A progress bar in the console shows the phase, the
iterations per chain, the last verdict and the time left.
}
\usage{
msirfit_posterior(dir, cores = parallel_cores(), chains = 4, seed = 1,
                  max_hours = 24, rhat = 1.01, ess = 400, warmup = NULL,
                  tuning = NULL, block = NULL, program = NULL, root = NULL,
                  quiet = FALSE)
}
\arguments{
\item{dir}{a start directory (see \code{\link{msirfit_write_inputs}}).}
\item{cores}{cores to use; each of the \code{chains} chains runs on
  \code{cores / chains} of them (the program's \code{-j}). Default: all
  the machine's.}
\item{chains}{chains, at least 2.}
\item{seed}{the seed the chains' seeds derive from.}
\item{max_hours}{no block of sampling is started that the time left does
  not hold (wall hours over every call on \code{dir}).}
\item{rhat, ess}{every moving parameter needs an R-hat below \code{rhat}
  and bulk and tail ESS of at least \code{ess}.}
\item{warmup, tuning, block}{iterations per chain of the climb (default
  500), of the second round (400) and of the first sampling block (4,800 /
  chains); for short trial runs.}
\item{program, root}{the program and the checkout, see
  \code{\link{msirfit_program}}.}
\item{quiet}{no progress bar, no warning when not converged.}
}
\details{
An interrupt (Ctrl-C, or Esc in RStudio) stops the run: the script, every
chain and the workers get SIGINT as in a terminal, then SIGTERM and SIGKILL
if they are still there; the call ends with an error of class
\code{msirfit_interrupted}. The same call on the same \code{dir} goes on
where it stopped: finished chains are kept, stopped ones resumed from their
checkpoints. Called on a posterior that has finished, it changes no chain
and returns the fit.

What the script prints on standard error is also in
\file{dir/posterior/console.log}.
}
\value{An object of class \code{msirfit_fit} (see \code{\link{msirfit_fit}}).
A verdict of not converged (the time ran out) gives a warning; a failure an
error with the script's last messages.}
\seealso{\code{\link{msirfit_draws}}, \code{\link{msirfit_summary}},
\code{\link{msirfit_verdict}}, \code{\link{msirfit_predict}}}
\examples{
dir <- file.path(tempdir(), "fit")
msirfit_write_inputs(msirfit_read_inputs(msirfit_example()), dir)
\donttest{
# A trial run on short budgets (about 20 s on 2 cores); drop the budgets
# and thresholds for a real posterior.
fit <- msirfit_posterior(dir, cores = 2, chains = 2, warmup = 16, tuning = 12,
                         block = 12, rhat = 100, ess = 1, max_hours = 1)
fit
}
\dontshow{unlink(dir, recursive = TRUE)}
}
