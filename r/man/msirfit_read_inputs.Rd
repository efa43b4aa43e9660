\name{msirfit_read_inputs}
\alias{msirfit_read_inputs}
\alias{print.msirfit_inputs}
\title{Read the input files of a start directory}
\description{
Everything in \file{DIR/input_files} as named and typed R values.
}
\usage{
msirfit_read_inputs(dir)
}
\arguments{
\item{dir}{a start directory (the \code{-e} of the program): it holds
  \file{input_files/}.}
}
\value{
A list of class \code{msirfit_inputs}:
\describe{
\item{\code{calendar}}{a named list of the calendar keys, each as the
  parameter file sets it or at the program's default: \code{FIRST_YEAR},
  \code{LAST_YEAR}, \code{FIT_FIRST_YEAR}, \code{FIT_LAST_YEAR},
  \code{CONTACT_YEAR}, \code{SEROLOGY_YEAR}, \code{BURNIN_YEARS} (integers),
  \code{FIRST_YEAR_POPULATION} (persons in the first year, numeric) and
  \code{DATA_TAG} (character).}
\item{\code{parameters}}{a data frame of the parameter file's lines in
  their order, remark lines included: \code{key} and \code{value}, both as
  the file has them (text, so that they are written back as they were;
  change them with \code{\link{msirfit_set}}).}
\item{\code{mortality}}{a 90 x N numeric matrix, deaths per person per year;
  rows the ages 0..89, columns the years \code{FIRST_YEAR..LAST_YEAR}
  (dimnames \code{age} and \code{year}).}
\item{\code{births}}{a data frame: \code{year} and \code{birth_rate}, births
  per person per year of the whole population.}
\item{\code{contacts}}{a list of two 90 x 90 matrices, \code{school} and
  \code{others}: rows the exposed age, columns the contact age.}
\item{\code{cases}}{a data frame of the incidence fit's case files
  (\file{var_inc_YEAR}), one row per year and band in the order of the
  files' lines: \code{year}, \code{first_age}, \code{last_age}, \code{cases}
  (observed), \code{reference_population}; \code{NULL} without such files.}
\item{\code{distribution}}{the same for the age-distribution fit's files
  (\file{distr_cases_by_age_YEAR}), or \code{NULL}.}
\item{\code{other_files}}{any other file of \file{input_files/} (a proposal
  file, say), as raw bytes by name, written back unchanged.}
}
The population of the first year is \code{calendar$FIRST_YEAR_POPULATION};
the population by age and year is what a run computes, not an input.
}
\seealso{\code{\link{msirfit_write_inputs}}, \code{\link{msirfit_set}}}
\examples{
x <- msirfit_read_inputs(msirfit_example())
x
x$calendar$FIT_FIRST_YEAR
head(x$cases)
x$mortality[1:3, c("1990", "2015")]
}
