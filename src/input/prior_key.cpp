/*
 * Reads the value of a prior key strictly and judges the priors in a set of settings beside the
 * other keys. A value passes through tab splitting, family lookup, number checks and a test for
 * mass inside the parameter's bounds; the first failure ends the reading with a message. The later
 * functions take settings already read and report priors that cannot be used, or flat ones that
 * may leave the posterior improper. The refusal and the warnings share their predicates, so for
 * the same arguments a flat ALPHA is never reported by both.
 */
#include "input/prior_key.hpp"

#include <cmath>
#include <cstdio>

#include "input/strict_fields.hpp"

namespace {

std::string quoted(const std::string &text) { return "'" + text + "'"; }

// Must agree with the bounds prior_has_mass applies, since the text explains that function's
// refusal.
const char *bounds_text(int k) { return k == P_UNDERREP ? "[0, 1]" : "[0, inf)"; }

std::string unknown_family(const std::string &name) {
  const PriorFamilyInfo *nearest = nullptr;
  // Starting at the largest value lets the first family win its comparison, so `nearest` is set as
  // long as prior_families() is not empty. The strict comparison keeps the earlier family on a
  // tie.
  size_t nearest_distance = SIZE_MAX;
  std::string names;
  for (const PriorFamilyInfo &f : prior_families()) {
    if (const size_t d = edit_distance(name, f.name); d < nearest_distance) {
      nearest_distance = d;
      nearest = &f;
    }
    names += std::string(names.empty() ? "" : ", ") + f.name;
  }
  std::string why = "has no family " + quoted(name) + " (nearest: " + nearest->name +
                    "; the families are " + names + ")";
  // A value typed with spaces has no tab to split at: "gamma 2 0.5" arrives here whole as the
  // family's name, so the hint about tabs is added.
  if (name.find_first_of(" \v\f\r") != std::string::npos)
    why += "; the family and its two parameters are tab-separated";
  return why;
}

// The chain moves a parameter when the proposal it starts from does.
std::array<bool, NPARAMS> moves_of(const FitSettings &settings) {
  // Without a proposal file the widths alone decide; with one, the matrix handed over is that of
  // the sampler in force.
  if (settings.proposal_file.empty()) return moving_parameters(settings.widths, nullptr);
  return moving_parameters(settings.widths, settings.sampler_independence == 1
                                                ? &moving_scale(settings.t_proposal)
                                                : &settings.proposal_covariance);
}

}  // namespace

std::string prior_value_problem(const char *value, int k, ParameterPrior &prior) {
  const std::vector<std::string> fields = split_fields(value, '\t');
  for (const std::string &field : fields)
    if (field.empty()) {
      std::string shown = value;
      // The step of 5 is the length of "<tab>", so the search goes on behind the text just put in.
      for (size_t at = 0; (at = shown.find('\t', at)) != std::string::npos; at += 5)
        shown.replace(at, 1, "<tab>");
      return "has an empty field (two tabs together, or one at an end): '" + shown + "'";
    }
  const PriorFamilyInfo *info = nullptr;
  // The match is exact, case included: "Gamma" is an unknown family.
  for (const PriorFamilyInfo &f : prior_families())
    if (fields[0] == f.name) info = &f;
  if (info == nullptr) return unknown_family(fields[0]);
  const std::string family = info->name;
  // The family's own field is not counted: "gamma<tab>2" is told that it has 1 parameter, not 2.
  if (fields.size() != 3)
    return family + " takes 2 parameters (" + info->parameters[0] + " " + info->parameters[1] +
           "), not " + std::to_string(fields.size() - 1);
  double p[2];
  for (int i = 0; i < 2; ++i) {
    if (!read_finite_real(fields[i + 1].c_str(), p[i]))
      return family + " " + info->parameters[i] + " takes a finite number, not " +
             quoted(fields[i + 1]);
    // Only parameters the family's table marks as a scale are held to this; a location such as a
    // normal's MEAN may be 0 or below.
    if (info->scale[i] && !(p[i] > 0.0))
      return family + " " + info->parameters[i] + " must be above 0, not " + fields[i + 1];
  }
  // Equal ends are refused too, since a uniform from 1 to 1 has no width.
  if (info->family == PriorFamily::UNIFORM && !(p[0] < p[1]))
    return family + " MIN " + fields[1] + " must be below MAX " + fields[2];
  const ParameterPrior read{info->family, p[0], p[1]};
  // Numbers that are fine by themselves can still miss the bounds: "uniform -2 -1" lies wholly
  // below 0, so it leaves BETA nothing to sample.
  if (!prior_has_mass(read, k))
    return family + " " + fields[1] + " " + fields[2] + " puts no mass inside " +
           PARAMETER_NAMES[k] + "'s bounds " + bounds_text(k);
  // The caller's prior is written only here, so a refused value leaves it as it was.
  prior = read;
  return "";
}

std::string prior_words(const ParameterPrior &prior) {
  std::string words = prior_value_text(prior);
  for (char &c : words)
    if (c == '\t') c = ' ';
  return words;
}

// Gives at most one problem for each parameter: under the default rule the start value is not
// looked at, because the prior could not be used anyway.
std::vector<KeyProblem> prior_key_problems(const FitSettings &settings) {
  std::vector<KeyProblem> problems;
  for (int k = 0; k < NPARAMS; ++k) {
    const ParameterPrior &prior = settings.priors[k];
    if (prior.family == PriorFamily::FLAT) continue;
    const std::string key = std::string("PRIOR_") + PARAMETER_NAMES[k];
    if (settings.exact_metropolis != 1) {
      problems.push_back({key, key + " needs EXACT_METROPOLIS 1: a prior enters the exact rule "
                                     "only (the default rule accepts on the likelihood alone)"});
      continue;
    }
    const double start = settings.start[k];
    const double log_density = log_prior_density(prior, k, start);
    // The log density is minus infinity where the density is 0, and plus infinity where it has a
    // pole. For "uniform 1 2" a start of 0.5 gives the first case, and the message says that the
    // chain cannot start there.
    if (std::isfinite(log_density)) continue;
    char start_text[32];
    std::snprintf(start_text, sizeof start_text, "%g", start);
    const bool infinite = log_density > 0.0;
    const std::string what = key + " " + prior_words(prior) + ": the prior's density at " +
                             PARAMETER_NAMES[k] + "START = " + start_text + " is " +
                             (infinite ? "infinite, so the chain could never leave it"
                                       : "0, so the chain cannot start there") +
                             "; start where the density is positive and finite";
    problems.push_back({key, what});
  }
  return problems;
}

namespace {

// A parameter that is held stays at its start value, so a flat prior on it does no harm.
bool flat_and_moving(const FitSettings &settings, int k) {
  return moves_of(settings)[k] && settings.priors[k].family == PriorFamily::FLAT;
}

// The rule of acceptance is deliberately not a condition here: the refusal holds under the exact
// and the default rule alike.
bool flat_alpha_refused(const FitSettings &settings, int fit_inc) {
  return fit_inc == 0 && settings.distribution_likelihood != DistributionLikelihood::NONE &&
         flat_and_moving(settings, P_ALPHA);
}

}  // namespace

std::vector<KeyProblem> improper_posterior_problems(const FitSettings &settings, int fit_inc) {
  if (!flat_alpha_refused(settings, fit_inc)) return {};
  // PRIOR_ALPHA is itself refused without EXACT_METROPOLIS 1 (prior_key_problems), so under the
  // default rule the advice has to name both keys.
  const bool exact = settings.exact_metropolis == 1;
  return {{"SD_ALPHA",
           std::string("ALPHA moves with a flat prior on [0, inf) in the age-distribution fit, "
                       "whose likelihood stays the same for every ALPHA above about 5: the "
                       "posterior is improper and a chain or a climb that gets there drifts "
                       "without end; ") +
               (exact ? "set PRIOR_ALPHA (e.g. the line PRIOR_ALPHA<tab>lognormal<tab>-5.3<tab>1)"
                      : "set EXACT_METROPOLIS 1 and PRIOR_ALPHA (e.g. the line "
                        "PRIOR_ALPHA<tab>lognormal<tab>-5.3<tab>1)") +
               ", or hold ALPHA with SD_ALPHA 0"}};
}

std::vector<std::string> improper_posterior_warnings(const FitSettings &settings,
                                                     int fit_inc) {
  std::vector<std::string> warnings;
  // Every warning advises setting a prior, which the default rule would not accept.
  if (settings.exact_metropolis != 1) return warnings;
  // An ALPHA that improper_posterior_problems already refuses is left out, so one cause is not
  // told twice.
  const auto warned = [&](int k) {
    return flat_and_moving(settings, k) && !(k == P_ALPHA && flat_alpha_refused(settings, fit_inc));
  };
  if (warned(P_OVERDISP))
    warnings.push_back(
        "OVERDISP moves with a flat prior on [0, inf): as it grows the negative binomial tends "
        "to a Poisson (the Dirichlet-multinomial to a multinomial) and the likelihood to a "
        "positive constant, so the posterior is improper and a long chain drifts off to large "
        "OVERDISP; set PRIOR_OVERDISP (e.g. PRIOR_OVERDISP<tab>gamma<tab>SHAPE<tab>RATE)");
  // UNDERREP needs no warning: its range [0, 1] is bounded, so a flat prior on it is proper.
  for (int k : {P_BETA, P_ALPHA})
    if (warned(k))
      warnings.push_back(std::string(PARAMETER_NAMES[k]) +
                         " moves with a flat prior on [0, inf), which has no finite upper end: "
                         "the posterior may be improper; set PRIOR_" + PARAMETER_NAMES[k] +
                         " (e.g. PRIOR_" + PARAMETER_NAMES[k] +
                         "<tab>lognormal<tab>MEANLOG<tab>SDLOG)");
  return warnings;
}
