// check_chain_settings: which start values and proposal widths the chain
// refuses before its first run, and that a chain without iterations is not
// checked at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>

#include "chain/mcmc.hpp"
#include "model_globals.hpp"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

struct Setting {
  const char *name;
  double *variable;
  double value;
};

class ChainSettings : public ::testing::TestWithParam<Setting> {
 protected:
  void SetUp() override {
    reset_process_state();
    NSIM = 10;
    BETASTART = 0.5, ALPHASTART = 0.01, OVERDISPSTART = 5.0, UNDERREPSTART = 0.5;
    SD_BETA = SD_ALPHA = SD_OVERDISP = SD_UNDERREP = 0.1;
  }
  void TearDown() override { reset_process_state(); }
};

// Shown in test names instead of the bytes of the pointer.
void PrintTo(const Setting &s, std::ostream *os) { *os << s.name << " = " << s.value; }

// Returns normally: the settings are accepted.
void check_and_exit() {
  check_chain_settings();
  std::exit(0);
}

using ChainSettingsRefused = ChainSettings;
using ChainSettingsAccepted = ChainSettings;

TEST_P(ChainSettingsRefused, StopsWithAMessageNamingTheSetting) {
  *GetParam().variable = GetParam().value;
  EXPECT_EXIT(check_and_exit(), ::testing::ExitedWithCode(1),
              "^mcmc: " + std::string(GetParam().name) + " = ");
}

TEST_P(ChainSettingsAccepted, Runs) {
  *GetParam().variable = GetParam().value;
  EXPECT_EXIT(check_and_exit(), ::testing::ExitedWithCode(0), "^$");
}

// Without iterations nothing is checked, not even this.
TEST_P(ChainSettingsRefused, AcceptedWithoutIterations) {
  *GetParam().variable = GetParam().value;
  for (int nsim : {0, -3}) {
    NSIM = nsim;
    EXPECT_EXIT(check_and_exit(), ::testing::ExitedWithCode(0), "^$") << "NSIM " << nsim;
  }
}

std::string setting_name(const ::testing::TestParamInfo<Setting> &info) {
  return info.param.name + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(
    OutOfBounds, ChainSettingsRefused,
    ::testing::Values(
        Setting{"BETASTART", &BETASTART, -1e-300}, Setting{"BETASTART", &BETASTART, -INF},
        Setting{"BETASTART", &BETASTART, NaN}, Setting{"BETASTART", &BETASTART, INF},
        Setting{"ALPHASTART", &ALPHASTART, -0.1}, Setting{"ALPHASTART", &ALPHASTART, INF},
        Setting{"ALPHASTART", &ALPHASTART, NaN}, Setting{"OVERDISPSTART", &OVERDISPSTART, 0.0},
        Setting{"OVERDISPSTART", &OVERDISPSTART, -2.0},
        Setting{"OVERDISPSTART", &OVERDISPSTART, NaN},
        Setting{"OVERDISPSTART", &OVERDISPSTART, INF},
        Setting{"UNDERREPSTART", &UNDERREPSTART, -0.01},
        Setting{"UNDERREPSTART", &UNDERREPSTART, 1.01},
        Setting{"UNDERREPSTART", &UNDERREPSTART, NaN}, Setting{"GAMMA", &GAMMA, -1.0},
        Setting{"GAMMA", &GAMMA, NaN}, Setting{"GAMMA", &GAMMA, INF},
        Setting{"SD_BETA", &SD_BETA, -0.1}, Setting{"SD_BETA", &SD_BETA, NaN},
        Setting{"SD_ALPHA", &SD_ALPHA, -1e-9}, Setting{"SD_ALPHA", &SD_ALPHA, NaN},
        Setting{"SD_OVERDISP", &SD_OVERDISP, -3.0}, Setting{"SD_OVERDISP", &SD_OVERDISP, NaN},
        Setting{"SD_UNDERREP", &SD_UNDERREP, -0.5}, Setting{"SD_UNDERREP", &SD_UNDERREP, INF}),
    setting_name);

INSTANTIATE_TEST_SUITE_P(Boundaries, ChainSettingsAccepted,
                         ::testing::Values(Setting{"BETASTART", &BETASTART, 0.0},
                                           Setting{"ALPHASTART", &ALPHASTART, 0.0},
                                           Setting{"OVERDISPSTART", &OVERDISPSTART, 1e-300},
                                           Setting{"UNDERREPSTART", &UNDERREPSTART, 0.0},
                                           Setting{"UNDERREPSTART", &UNDERREPSTART, 1.0},
                                           Setting{"SD_BETA", &SD_BETA, 0.0},
                                           Setting{"SD_ALPHA", &SD_ALPHA, 0.0},
                                           Setting{"SD_OVERDISP", &SD_OVERDISP, 0.0},
                                           Setting{"SD_UNDERREP", &SD_UNDERREP, 0.0},
                                           Setting{"BETASTART", &BETASTART, 1e6},
                                           Setting{"GAMMA", &GAMMA, 0.0}),
                         setting_name);

}  // namespace
