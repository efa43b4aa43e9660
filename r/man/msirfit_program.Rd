\name{msirfit_program}
\alias{msirfit_program}
\alias{msirfit_root}
\title{The program and the checkout the package runs}
\description{
Where the \command{msirfit} program and the scripts of its checkout
(\file{scripts/posterior.sh}) are.
}
\usage{
msirfit_program(program = NULL)
msirfit_root(root = NULL)
}
\arguments{
\item{program}{the program's path; \code{NULL} to look it up.}
\item{root}{the checkout's directory; \code{NULL} to look it up.}
}
\details{
The program is, in this order: \code{program}, the option
\code{msirfit.program}, the environment variable \env{MSIRFIT}, and
\file{build/msirfit} of the checkout.

The checkout is, in this order: \code{root}, the option \code{msirfit.root},
the environment variable \env{MSIRFIT_ROOT}, the directory two levels above
the program named by \env{MSIRFIT} (\file{ROOT/build/msirfit}), the checkout
the package was installed from (\code{R CMD INSTALL r} in a checkout records
it), and the working directory and its parents. A checkout is a directory
holding \file{scripts/posterior.sh}.

Every function that runs the program takes a \code{program} argument passed
to \code{msirfit_program}.
}
\value{The normalised path. An error says what to set when nothing is found.}
\examples{
msirfit_program()
msirfit_root()
}
