// The file of a run's pointwise log likelihood: a line per year, the year's
// terms between tabs, every bit of each kept.
#include "model/log_likelihood_terms_file.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

TEST(LogLikelihoodTermsFile, LinePerYearTermsBetweenTabs) {
  const struct {
    const char *name;
    LogLikelihoodTerms terms;
    const char *text;
  } cases[] = {
      {"bands", {2, 3, {-1.5, -0.1, -2.0, -3.25, 0.0, -HUGE_VAL}},
       "-1.5\t-0.10000000000000001\t-2\n-3.25\t0\t-inf\n"},
      {"a term a year", {3, 1, {-10.0, -20.5, -1e-300}}, "-10\n-20.5\n-1e-300\n"},
      {"no year", {0, 12, {}}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log_likelihood_terms_text(c.terms), c.text);
  }
  // Read back, a term is the double it was.
  const double term = -std::acos(-1.0) * 1e5 / 3.0;
  const std::string text = log_likelihood_terms_text({1, 1, {term}});
  EXPECT_EQ(std::strtod(text.c_str(), nullptr), term);
}
