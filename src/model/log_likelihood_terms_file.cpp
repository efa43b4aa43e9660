/*
 * Formats a run's log likelihood terms as text, one line a year, then replaces the file with it in
 * one call, throwing when that fails.
 */
#include "model/log_likelihood_terms_file.hpp"

#include <cstdio>

#include "common/fit_error.hpp"
#include "common/global.hpp"
#include "common/print.hpp"

std::string log_likelihood_terms_text(const LogLikelihoodTerms &terms) {
  std::string text;
  // The longest finite %.17g text, such as -1.7976931348623157e+308, has 24 characters, so 32
  // leave room for the terminator.
  char number[32];
  for (int f = 0; f < terms.years; ++f) {
    for (int b = 0; b < terms.per_year; ++b) {
      std::snprintf(number, sizeof number, "%.17g",
                    terms.values[static_cast<size_t>(f * terms.per_year + b)]);
      if (b > 0) text += '\t';
      text += number;
    }
    text += '\n';
  }
  return text;
}

void write_log_likelihood_terms(const std::string &directory, const LogLikelihoodTerms &terms) {
  const std::string path = prefixed_path(directory, "output_files/log_likelihood_terms");
  if (!replace_file(path, log_likelihood_terms_text(terms), Durability::FLUSHED))
    throw_fit_error("mcmc: could not write %s\n", path.c_str());
}
