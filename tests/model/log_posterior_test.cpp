// The log posterior of the mode search on the example's model: the log
// likelihood of the run at x(y) plus the log Jacobian of the log / logit
// scale, a held parameter at its start whatever y says, and -inf without a
// run where x(y) leaves the box.
#include "chain/log_posterior.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "model_fixture.hpp"

namespace {

TEST(LogPosterior, LikelihoodPlusLogJacobianAndHeldParametersAtTheirStart) {
  // A 20-year burn-in, scaled to a smaller first population that it reaches:
  // the sum is the same whatever the run, and the test runs the model three
  // times (under the sanitizers too: 28 s with the example's burn-in).
  std::shared_ptr<ModelInputs> inputs = example_inputs_copy();
  inputs->calendar.burnin_years = 20;
  inputs->calendar.first_year_population = 1e6;
  const Model model(inputs);
  FitSettings settings;
  settings.start = {1.1947, 0.005, 5.0, 0.3};
  settings.widths = {0.00919, 0.0, 0.5, 0.02};  // ALPHA held
  const SeedAges seeds = {37};
  LogPosterior posterior(model, settings, seeds, 2);
  EXPECT_EQ(posterior.moves(), (std::array<bool, NPARAMS>{true, false, true, true}));

  const ChainPoint x = {0.92, 0.005, 8.0, 0.52};
  ChainPoint y = {std::log(0.92), 123.0, std::log(8.0), std::log(0.52 / 0.48)};
  const double lp = posterior(y, 1);
  EXPECT_EQ(posterior.parameters(y)[P_ALPHA], 0.005);

  RunScratch scratch = model.scratch();
  RunResult result = model.result();
  model.run(x, seeds, scratch, result);
  const long double log_l = model.log_likelihood(result.predictions, x);
  const double jacobian = std::log(0.92) + std::log(8.0) + std::log(0.52 * 0.48);
  EXPECT_NEAR(lp, static_cast<double>(log_l) + jacobian, 1e-9 * std::fabs(lp));
  EXPECT_EQ(posterior.runs(), 1);

  // The other slot gives the same bits.
  y[P_ALPHA] = -7.0;
  EXPECT_EQ(posterior(y, 0), lp);

  // Out of the box on the parameters' own scale: no run.
  ChainPoint beyond = y;
  beyond[P_UNDERREP] = 40.0;  // logit: UNDERREP rounds to 1
  EXPECT_EQ(posterior(beyond, 0), -HUGE_VAL);
  beyond = y;
  beyond[P_BETA] = 1e3;  // exp overflows
  EXPECT_EQ(posterior(beyond, 0), -HUGE_VAL);
  EXPECT_EQ(posterior.runs(), 2);
}

}  // namespace
