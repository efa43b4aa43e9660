// The priors' log densities against R's d* functions, run live: every family
// on a table of points inside its support, on its ends and outside it, and
// outside the parameter's box, where the prior is cut to -inf.
#include "numerics/prior.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

struct DensityCase {
  ParameterPrior prior;
  int k;     // the parameter, whose box cuts the prior
  double x;  // on the parameter's own scale
};

constexpr PriorFamily NORMAL = PriorFamily::NORMAL, LOGNORMAL = PriorFamily::LOGNORMAL,
                      GAMMA = PriorFamily::GAMMA, BETA = PriorFamily::BETA,
                      UNIFORM = PriorFamily::UNIFORM;

std::vector<DensityCase> density_cases() {
  struct Points {
    ParameterPrior prior;
    int k;
    std::vector<double> x;
  };
  const Points points[] = {
      // The box of UNDERREP cuts a normal on both sides; BETA's at 0 only.
      {{NORMAL, 0.3, 0.2}, P_UNDERREP, {-0.1, 0.0, 0.3, 0.77, 1.0, 1.2}},
      {{NORMAL, -1.0, 2.5}, P_BETA, {-1.0, 0.0, 4.0, 1e3}},
      {{NORMAL, 0.005, 1e-3}, P_ALPHA, {0.0, 0.005, 0.0071, 0.05}},
      {{LOGNORMAL, 0.0, 1.0}, P_BETA, {0.0, 1e-300, 0.5, 1.0, 20.0, -1.0}},
      {{LOGNORMAL, 3.0, 0.25}, P_OVERDISP, {0.0, 5.0, 20.0, 80.0}},
      // dgamma(0, shape, rate): +inf below shape 1, the rate at 1, 0 above.
      {{GAMMA, 1.0, 2.5}, P_OVERDISP, {0.0, 1e-8, 0.4, 30.0, -1e-12}},
      {{GAMMA, 0.5, 1.0}, P_BETA, {0.0, 1e-10, 2.0}},
      {{GAMMA, 3.0, 0.1}, P_OVERDISP, {0.0, 1e-8, 7.0, 300.0}},
      {{GAMMA, 50.0, 2.0}, P_OVERDISP, {25.0, 10.0}},
      // dbeta at 0 and at 1 as dgamma at 0; beyond 1 the support ends
      // inside BETA's box.
      {{BETA, 1.0, 2.0}, P_UNDERREP, {0.0, 0.25, 1.0}},
      {{BETA, 2.0, 1.0}, P_UNDERREP, {0.0, 0.5, 1.0}},
      {{BETA, 0.5, 0.5}, P_UNDERREP, {0.0, 1e-12, 0.5, 1.0}},
      {{BETA, 2.0, 5.0}, P_UNDERREP, {0.0, 0.3, 0.999, 1.0, 1.5}},
      {{BETA, 2.0, 5.0}, P_BETA, {0.3, 1.0, 1.5}},
      {{BETA, 200.0, 300.0}, P_UNDERREP, {0.4, 0.45}},
      // dunif takes both ends; a range past the box is not renormalised.
      {{UNIFORM, 0.2, 0.5}, P_UNDERREP, {0.1999, 0.2, 0.35, 0.5, 0.5001}},
      {{UNIFORM, -1.0, 2.0}, P_UNDERREP, {-0.5, 0.0, 1.0, 1.5}},
      {{UNIFORM, 0.0, 1e4}, P_OVERDISP, {0.0, 1e4, 1e4 + 1}},
  };
  std::vector<DensityCase> cases;
  for (const Points &p : points)
    for (double x : p.x) cases.push_back({p.prior, p.k, x});
  return cases;
}

std::string number(double x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", x);
  return text;
}

// Rscript as found on the PATH, or empty.
std::string rscript() {
  const char *path = std::getenv("PATH");
  for (std::string rest = path ? path : ""; !rest.empty();) {
    const size_t colon = rest.find(':');
    const std::string candidate = rest.substr(0, colon) + "/Rscript";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
  }
  return "";
}

// R's log densities of the cases, one line each.
std::vector<double> r_log_densities(const std::string &rscript,
                                    const std::vector<DensityCase> &cases) {
  std::string f, p1, p2, x;
  for (const DensityCase &c : cases) {
    const char *name = prior_family_info(c.prior.family)->name;
    const std::string sep = f.empty() ? "" : ", ";
    f += sep + "'" + name + "'";
    p1 += sep + number(c.prior.p1);
    p2 += sep + number(c.prior.p2);
    x += sep + number(c.x);
  }
  const std::string script =
      "f <- c(" + f + "); a <- c(" + p1 + "); b <- c(" + p2 + "); x <- c(" + x + ")\n"
      "d <- function(f, a, b, x) switch(f,\n"
      "  normal = dnorm(x, mean = a, sd = b, log = TRUE),\n"
      "  lognormal = dlnorm(x, meanlog = a, sdlog = b, log = TRUE),\n"
      "  gamma = dgamma(x, shape = a, rate = b, log = TRUE),\n"
      "  beta = dbeta(x, shape1 = a, shape2 = b, log = TRUE),\n"
      "  uniform = dunif(x, min = a, max = b, log = TRUE))\n"
      "cat(sprintf('%.17g', mapply(d, f, a, b, x)), sep = '\\n')\n";
  const ProgramResult r = run_program(rscript, {"-e", script});
  std::vector<double> values;
  EXPECT_EQ(r.exit_status, 0) << r.err;
  for (size_t start = 0; start < r.out.size();) {
    const size_t end = r.out.find('\n', start);
    values.push_back(std::strtod(r.out.substr(start, end - start).c_str(), nullptr));
    start = end == std::string::npos ? r.out.size() : end + 1;
  }
  return values;
}

bool within_box(int k, double x) { return x >= 0.0 && (k != P_UNDERREP || x <= 1.0); }

TEST(PriorDensity, AgreesWithRsDensityFunctionsCutToTheBox) {
  const std::vector<DensityCase> cases = density_cases();
  const std::string program = rscript();
  if (program.empty()) GTEST_SKIP() << "no Rscript on the PATH to compare with";
  const std::vector<double> r = r_log_densities(program, cases);
  ASSERT_EQ(r.size(), cases.size());
  int infinite = 0, cut = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const DensityCase &c = cases[i];
    const double want = within_box(c.k, c.x) ? r[i] : -HUGE_VAL;
    const double got = log_prior_density(c.prior, c.k, c.x);
    SCOPED_TRACE(std::string(prior_family_info(c.prior.family)->name) + " " + number(c.prior.p1) +
                 " " + number(c.prior.p2) + " of " + PARAMETER_NAMES[c.k] + " at " + number(c.x));
    if (std::isinf(want)) {
      EXPECT_EQ(got, want);
      ++infinite;
    } else {
      // Large shapes (beta 200 300) sum terms of some hundreds to a few
      // units: a few of their last digits go, as in lgamma's.
      EXPECT_NEAR(got, want, 1e-12 * std::fmax(1.0, std::fabs(want)));
    }
    if (!within_box(c.k, c.x)) ++cut;
  }
  // The table reaches the support's ends and the box's.
  EXPECT_GE(infinite, 15);
  EXPECT_GE(cut, 6);
}

// The flat default is 0 inside the box and -inf outside, and a held
// parameter's prior adds nothing to the sum.
TEST(PriorDensity, FlatOnTheBoxAndHeldParametersLeftOut) {
  const ParameterPrior flat;
  EXPECT_EQ(log_prior_density(flat, P_UNDERREP, 1.0), 0.0);
  EXPECT_EQ(log_prior_density(flat, P_UNDERREP, 1.5), -HUGE_VAL);
  EXPECT_EQ(log_prior_density(flat, P_OVERDISP, -1e-300), -HUGE_VAL);
  EXPECT_EQ(log_prior_density(flat, P_BETA, NAN), -HUGE_VAL);
  Priors priors{};
  priors[P_BETA] = {NORMAL, 1.0, 0.5};
  priors[P_UNDERREP] = {BETA, 2.0, 5.0};
  const ChainPoint x = {1.2, 0.01, 5.0, 0.3};
  EXPECT_DOUBLE_EQ(log_prior(priors, {true, true, true, true}, x),
                   log_prior_density(priors[P_BETA], P_BETA, 1.2) +
                       log_prior_density(priors[P_UNDERREP], P_UNDERREP, 0.3));
  EXPECT_EQ(log_prior(priors, {false, true, true, true}, x),
            log_prior_density(priors[P_UNDERREP], P_UNDERREP, 0.3));
  EXPECT_EQ(log_prior(priors, {true, true, true, false}, {1.2, 0.01, 5.0, 2.0}),
            log_prior_density(priors[P_BETA], P_BETA, 1.2));
}

}  // namespace
