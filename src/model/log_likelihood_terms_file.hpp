// The file of a run's pointwise log likelihood (LOG_LIKELIHOOD_TERMS 1):
// output_files/log_likelihood_terms, one line per fitted year, that year's
// terms between tabs as %.17g, so that R reads back every bit of each
// term. The negative binomials give a term per band, the distribution
// likelihood one per year.
#pragma once

#include <string>

#include "model/likelihood.hpp"

// The file's text.
std::string log_likelihood_terms_text(const LogLikelihoodTerms &terms);

// Writes it as output_files/log_likelihood_terms of the start directory
// `directory` (given as the chain's files take it: with its trailing '/').
// Throws FitError when it cannot.
void write_log_likelihood_terms(const std::string &directory, const LogLikelihoodTerms &terms);
