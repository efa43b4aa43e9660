// The negative binomial log probability from its mean and size, against a
// table of R's dnbinom(log = TRUE) and of the same values in 60-digit
// arithmetic (tests/fixtures/negative_binomial, with the scripts that made
// it), over sizes up to 1e20, where p = 1 - m / (m + n) keeps no digit of m.
#include "numerics/negative_binomial.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Row {
  unsigned k;
  double mean, size, r_log_pmf, exact;
};

std::vector<Row> read_table() {
  std::ifstream in(std::string(MSIRFIT_FIXTURES) + "/negative_binomial/log_pmf.tsv");
  std::string line;
  std::getline(in, line);  // the header
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string k, mean, size, r, exact;
    fields >> k >> mean >> size >> r >> exact;
    rows.push_back({static_cast<unsigned>(std::stoul(k)), std::strtod(mean.c_str(), nullptr),
                    std::strtod(size.c_str(), nullptr), std::strtod(r.c_str(), nullptr),
                    std::strtod(exact.c_str(), nullptr)});
  }
  return rows;
}

double relative(double value, double reference) {
  return std::fabs(value - reference) / std::fabs(reference);
}

TEST(NegativeBinomialLogPmf, EveryTermOfTheTable) {
  const std::vector<Row> rows = read_table();
  ASSERT_EQ(rows.size(), 540u);
  for (const Row &r : rows) {
    const double got = negative_binomial_log_pmf(r.k, r.mean, r.size);
    const std::string where = "k " + std::to_string(r.k) + " mean " + std::to_string(r.mean) +
                              " size " + std::to_string(r.size);
    EXPECT_LE(got, 0.0) << where;
    EXPECT_LT(relative(got, r.exact), 1e-12) << where << ": " << got << " vs " << r.exact;
    // R agrees to 1e-10 except where its own shortcut for large sizes
    // drops a term; there this value is the nearer one.
    if (relative(r.r_log_pmf, r.exact) < 1e-10)
      EXPECT_LT(relative(got, r.r_log_pmf), 1e-10) << where;
    else
      EXPECT_LT(std::fabs(got - r.exact), std::fabs(r.r_log_pmf - r.exact)) << where;
  }
}

TEST(NegativeBinomialLogPmf, OutsideTheDomain) {
  struct Case {
    unsigned k;
    double mean, size, expected;
  };
  const double inf = HUGE_VAL, nan = std::nan("");
  const Case cases[] = {
      {0, 0.0, 3.0, 0.0},  // no cases where none are expected: certain
      {0, 0.0, 1e20, 0.0},  {4, 0.0, 3.0, -inf},  // cases where none can be
      {1, 2.0, 0.0, -inf},  {1, 2.0, -1.0, -inf}, {1, 2.0, inf, -inf}, {1, 2.0, nan, -inf},
      {1, -1e-9, 3.0, -inf}, {0, inf, 3.0, -inf}, {1, nan, 3.0, -inf},
  };
  for (const Case &c : cases)
    EXPECT_EQ(negative_binomial_log_pmf(c.k, c.mean, c.size), c.expected)
        << "k " << c.k << " mean " << c.mean << " size " << c.size;
}

}  // namespace
