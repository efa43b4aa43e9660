// check_chain_settings: which start values and proposal widths the chain
// refuses before its first run, and that a chain without iterations is not
// checked at all.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "chain/mcmc.hpp"
#include "common/fit_error.hpp"

namespace {

// Runs check_chain_settings on settings that differ from an accepted set in one value, and checks
// whether it throws and with what message. Each Setting pairs a name and a value with a function
// that finds the field, so `with` can build the settings and `refusal` can turn the outcome into a
// string that the tests compare. The refused cases run twice: with ten iterations they must give
// the message, with none or a negative number they must pass. A second list holds values on or
// near the edge of each range that must be accepted.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// One value of the settings, by name.
struct Setting {
  // Serves twice: as the name the refusal must quote and as the start of the test's name, so it
  // has to be spelled as the message spells it.
  const char *name;
  // Takes the settings as an argument, so one case can be applied to whichever copy `with` has
  // just made; the pointer returned points into that copy.
  double *(*field)(FitSettings &);
  double value;
};

// The settings of a chain of ten iterations that the check accepts.
FitSettings accepted_settings() {
  // GAMMA is not set here, so its default has to pass the check as well.
  FitSettings settings;
  settings.nsim = 10;
  settings.start = {0.5, 0.01, 5.0, 0.5};
  settings.widths = {0.1, 0.1, 0.1, 0.1};
  return settings;
}

// The settings with `s` changed.
FitSettings with(const Setting &s, int nsim = 10) {
  FitSettings settings = accepted_settings();
  settings.nsim = nsim;
  *s.field(settings) = s.value;
  return settings;
}

// What the check says: the message of the FitError it throws, "" when it
// accepts the settings; nothing may be printed either way.
std::string refusal(const FitSettings &settings) {
  std::string what;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  try {
    check_chain_settings(settings);
  } catch (const FitError &e) {
    // Copied into a string because the exception is gone once the handler ends.
    what = e.what();
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  // Joined, so that output on either stream fails the test; EXPECT rather than ASSERT because the
  // function still has to return the message.
  EXPECT_EQ(out + err, "");
  return what;
}

// Shown in test names instead of the bytes of the pointer.
void PrintTo(const Setting &s, std::ostream *os) { *os << s.name << " = " << s.value; }

using ChainSettingsRefused = ::testing::TestWithParam<Setting>;
using ChainSettingsAccepted = ::testing::TestWithParam<Setting>;

TEST(ChainSettings, TheBaseSettingsAreAccepted) { EXPECT_EQ(refusal(accepted_settings()), ""); }

TEST_P(ChainSettingsRefused, StopsWithAMessageNamingTheSetting) {
  const std::string what = refusal(with(GetParam()));
  // rfind from position 0 matches only at the start, so the message must begin with, say, "mcmc:
  // BETASTART = "; the printed value is left unchecked.
  EXPECT_EQ(what.rfind("mcmc: " + std::string(GetParam().name) + " = ", 0), 0u) << what;
  EXPECT_NE(what.find("; the chain could not start from it\n"), std::string::npos) << what;
}

TEST_P(ChainSettingsAccepted, Runs) { EXPECT_EQ(refusal(with(GetParam())), ""); }

// Without iterations nothing is checked, not even this.
TEST_P(ChainSettingsRefused, AcceptedWithoutIterations) {
  for (int nsim : {0, -3}) EXPECT_EQ(refusal(with(GetParam(), nsim)), "") << "NSIM " << nsim;
}

// The fields of the settings the cases change.
double *beta_start(FitSettings &s) { return &s.start[P_BETA]; }
double *alpha_start(FitSettings &s) { return &s.start[P_ALPHA]; }
double *overdisp_start(FitSettings &s) { return &s.start[P_OVERDISP]; }
double *underrep_start(FitSettings &s) { return &s.start[P_UNDERREP]; }
// A plain member rather than an element of `start` or `widths`, which is why the cases hold
// functions and not indices.
double *removal_rate(FitSettings &s) { return &s.gamma; }
double *sd_beta(FitSettings &s) { return &s.widths[P_BETA]; }
double *sd_alpha(FitSettings &s) { return &s.widths[P_ALPHA]; }
double *sd_overdisp(FitSettings &s) { return &s.widths[P_OVERDISP]; }
double *sd_underrep(FitSettings &s) { return &s.widths[P_UNDERREP]; }

std::string setting_name(const ::testing::TestParamInfo<Setting> &info) {
  // GoogleTest needs unique names within a suite, and several cases share a setting; the index
  // tells them apart, as in BETASTART0 and BETASTART1.
  return info.param.name + std::to_string(info.index);
}

// NaN has its own cases because every ordered comparison with it is false: a check written as
// "refuse if below 0" would let it through. Values such as -1e-300 and 1.01 lie just outside the
// range.
INSTANTIATE_TEST_SUITE_P(
    OutOfBounds, ChainSettingsRefused,
    ::testing::Values(
        Setting{"BETASTART", beta_start, -1e-300}, Setting{"BETASTART", beta_start, -INF},
        Setting{"BETASTART", beta_start, NaN}, Setting{"BETASTART", beta_start, INF},
        Setting{"ALPHASTART", alpha_start, -0.1}, Setting{"ALPHASTART", alpha_start, INF},
        Setting{"ALPHASTART", alpha_start, NaN}, Setting{"OVERDISPSTART", overdisp_start, 0.0},
        Setting{"OVERDISPSTART", overdisp_start, -2.0},
        Setting{"OVERDISPSTART", overdisp_start, NaN},
        Setting{"OVERDISPSTART", overdisp_start, INF},
        Setting{"UNDERREPSTART", underrep_start, -0.01},
        Setting{"UNDERREPSTART", underrep_start, 1.01},
        Setting{"UNDERREPSTART", underrep_start, NaN}, Setting{"GAMMA", removal_rate, -1.0},
        Setting{"GAMMA", removal_rate, NaN}, Setting{"GAMMA", removal_rate, INF},
        Setting{"SD_BETA", sd_beta, -0.1}, Setting{"SD_BETA", sd_beta, NaN},
        Setting{"SD_ALPHA", sd_alpha, -1e-9}, Setting{"SD_ALPHA", sd_alpha, NaN},
        Setting{"SD_OVERDISP", sd_overdisp, -3.0}, Setting{"SD_OVERDISP", sd_overdisp, NaN},
        Setting{"SD_UNDERREP", sd_underrep, -0.5}, Setting{"SD_UNDERREP", sd_underrep, INF}),
    setting_name);

// Zero is accepted for the widths and for all start values here but OVERDISPSTART, whose range is
// open at zero: 0.0 is refused above, while 1e-300 passes. UNDERREPSTART may take both ends, 0 and
// 1.
INSTANTIATE_TEST_SUITE_P(Boundaries, ChainSettingsAccepted,
                         ::testing::Values(Setting{"BETASTART", beta_start, 0.0},
                                           Setting{"ALPHASTART", alpha_start, 0.0},
                                           Setting{"OVERDISPSTART", overdisp_start, 1e-300},
                                           Setting{"UNDERREPSTART", underrep_start, 0.0},
                                           Setting{"UNDERREPSTART", underrep_start, 1.0},
                                           Setting{"SD_BETA", sd_beta, 0.0},
                                           Setting{"SD_ALPHA", sd_alpha, 0.0},
                                           Setting{"SD_OVERDISP", sd_overdisp, 0.0},
                                           Setting{"SD_UNDERREP", sd_underrep, 0.0},
                                           Setting{"BETASTART", beta_start, 1e6},
                                           Setting{"GAMMA", removal_rate, 0.0}),
                         setting_name);

}  // namespace
