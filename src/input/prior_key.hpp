// The PRIOR_BETA .. PRIOR_UNDERREP keys of the parameter file, whose value is
// a family of R's density functions and its two parameters,
// "FAMILY<TAB>P1<TAB>P2" (normal MEAN SD, lognormal MEANLOG SDLOG, gamma
// SHAPE RATE, beta SHAPE1 SHAPE2, uniform MIN MAX), and what they mean beside
// the other keys: a prior enters the exact rule only, the chain must start
// where its density is positive, and a moving parameter left flat on an open
// range may give an improper posterior.
#pragma once

#include <string>
#include <vector>

#include "input/read_param.hpp"
#include "numerics/prior.hpp"

// Why `value` is no prior a file can set for parameter k, worded to follow
// the key's name ("gamma RATE must be above 0, not -1"), or empty with the
// prior in `prior`: an empty field, an unknown family (with the nearest one), a wrong count
// of parameters, a parameter that is not a finite number, a scale not above
// 0, a uniform whose MIN is not below its MAX, a prior without mass inside
// the parameter's box.
std::string prior_value_problem(const char *value, int k, ParameterPrior &prior);

// The prior as the key's value with spaces for its tabs ("gamma 2 0.5"),
// for messages; "flat" for the default.
std::string prior_words(const ParameterPrior &prior);

// The prior keys that cannot be used beside the other settings, each with
// its key: with the default rule, and with a start value where the prior's
// density is 0 (or infinite, which the chain could never leave).
std::vector<KeyProblem> prior_key_problems(const FitSettings &settings);

// Under the exact rule, one line for each moving parameter whose prior is
// flat on a range without a finite upper end (BETA, ALPHA, OVERDISP), naming
// the key that would make the posterior proper; OVERDISP, whose likelihood
// tends to a positive constant, first. Empty under the default rule.
// ALPHA there is left out where improper_posterior_problems refuses it.
std::vector<std::string> improper_posterior_warnings(const FitSettings &settings,
                                                     int fit_inc = 1);

// The flat priors the strict check refuses, each with the key that moves the
// parameter: those whose likelihood stays exactly flat on a range without an
// upper end where the data do not make it negligible. That is ALPHA in the
// age-distribution fit with a distribution likelihood (-fitinc 0 with
// DISTRIBUTION_LIKELIHOOD): from ALPHA near 5 the youngest children's school
// contacts vanish before the contact year and saturate after it, and the
// likelihood no longer changes, a few hundred log units below the best
// points; under either rule, since the default one samples the likelihood's
// power on the same range.
std::vector<KeyProblem> improper_posterior_problems(const FitSettings &settings, int fit_inc);
