// Synthetic case data drawn from the model itself.
//
//   make_cases START_DIR TRUE_VALUES [dirichlet-multinomial|multinomial]
//
// Reads the parameter file and the demographic and contact files of
// START_DIR/input_files, runs the model once at the "true" parameter values of
// the file TRUE_VALUES (lines "KEY<tab>VALUE" for BETA, ALPHA, OVERDISP,
// UNDERREP and SEED), and writes var_inc_<year> and distr_cases_by_age_<year>
// for every fitted year into START_DIR/input_files. Each row is a band: first
// age, last age, reported cases drawn from a negative binomial with the
// model's mean and size OVERDISP, and the band's model population as the
// reference population. The same inputs and seed give the same files.
//
// With a third argument the tool writes the distr_cases_by_age_<year> files
// only, drawn as the age-distribution fit (-fitinc 0 with that
// DISTRIBUTION_LIKELIHOOD) models them: a year's total of reported cases is
// UNDERREP times the model's infections over the bands, rounded, and the bands
// share it by a multinomial draw with the model's band shares, or, for the
// Dirichlet-multinomial, with shares drawn first from a Dirichlet of
// parameters OVERDISP times the model's shares.
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/fit_error.hpp"
#include "common/global.hpp"
#include "input/read_data.hpp"
#include "input/read_param.hpp"
#include "model/model.hpp"
#include "model/strategy_0.hpp"

namespace {

// The reporting bands of the case files: 0, 1-4, 5-9, ..., 25-29, then decades, 70-89.
constexpr int BANDS[NAGES_FIT][2] = {{0, 0},   {1, 4},   {5, 9},   {10, 14}, {15, 19}, {20, 24},
                                     {25, 29}, {30, 39}, {40, 49}, {50, 59}, {60, 69}, {70, 89}};

std::map<std::string, double> read_true_values(const char *path) {
  FILE *fp = std::fopen(path, "r");
  if (fp == nullptr) {
    std::fprintf(stderr, "make_cases: cannot open %s\n", path);
    std::exit(1);
  }
  std::map<std::string, double> values;
  char key[100];
  double value = 0.0;
  while (std::fscanf(fp, "%99s %lf", key, &value) == 2) values[key] = value;
  std::fclose(fp);
  for (const char *needed : {"BETA", "ALPHA", "OVERDISP", "UNDERREP", "SEED"})
    if (values.count(needed) == 0) {
      std::fprintf(stderr, "make_cases: %s has no %s line\n", path, needed);
      std::exit(1);
    }
  return values;
}

enum class Draw { NEGATIVE_BINOMIAL, DIRICHLET_MULTINOMIAL, MULTINOMIAL };

Draw read_draw(int argc, char **argv) {
  if (argc == 3) return Draw::NEGATIVE_BINOMIAL;
  const std::string word = argv[3];
  if (word == "dirichlet-multinomial") return Draw::DIRICHLET_MULTINOMIAL;
  if (word == "multinomial") return Draw::MULTINOMIAL;
  std::fprintf(stderr, "make_cases: the third argument is dirichlet-multinomial or multinomial, not %s\n",
               argv[3]);
  std::exit(1);
}

// One year's band counts of the age-distribution draw: `total` cases over the
// bands with the shares of `infections` (normalised by GSL), or, with a
// concentration, with shares drawn from Dirichlet(concentration * share).
void draw_band_counts(gsl_rng *rng, Draw draw, double concentration,
                      const double infections[NAGES_FIT], unsigned int total, int cases[NAGES_FIT]) {
  double total_infections = 0.0;
  for (int b = 0; b < NAGES_FIT; ++b) total_infections += infections[b];
  double shares[NAGES_FIT];
  for (int b = 0; b < NAGES_FIT; ++b) shares[b] = infections[b] / total_infections;
  if (draw == Draw::DIRICHLET_MULTINOMIAL) {
    // A band without infections has no Dirichlet parameter and gets no cases;
    // the Dirichlet is drawn over the others.
    double alpha[NAGES_FIT], theta[NAGES_FIT];
    int index[NAGES_FIT];
    size_t k = 0;
    for (int b = 0; b < NAGES_FIT; ++b)
      if (shares[b] > 0.0) {
        alpha[k] = concentration * shares[b];
        index[k++] = b;
      }
    gsl_ran_dirichlet(rng, k, alpha, theta);
    for (int b = 0; b < NAGES_FIT; ++b) shares[b] = 0.0;
    for (size_t j = 0; j < k; ++j) shares[index[j]] = theta[j];
  }
  unsigned int counts[NAGES_FIT];
  gsl_ran_multinomial(rng, NAGES_FIT, total, shares, counts);
  for (int b = 0; b < NAGES_FIT; ++b) cases[b] = static_cast<int>(counts[b]);
}

void write_case_file(const std::string &path, const int cases[NAGES_FIT],
                     const long reference[NAGES_FIT]) {
  FILE *fp = std::fopen(path.c_str(), "w");
  if (fp == nullptr) {
    std::fprintf(stderr, "make_cases: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  for (int b = 0; b < NAGES_FIT; ++b)
    std::fprintf(fp, "%d\t%d\t%d\t%ld\n", BANDS[b][0], BANDS[b][1], cases[b], reference[b]);
  if (std::fclose(fp) != 0) {
    std::fprintf(stderr, "make_cases: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: make_cases START_DIR TRUE_VALUES [dirichlet-multinomial|multinomial]\n");
    return 1;
  }
  const Draw draw = read_draw(argc, argv);
  const std::string directory = std::string(argv[1]) + "/";
  const auto truth = read_true_values(argv[2]);
  FitSettings settings;
  if (read_param(prefixed_path(directory, "input_files/parameters").c_str(), '\t', directory,
                 settings) != 0)
    return 1;
  auto inputs = std::make_shared<ModelInputs>();
  inputs->calendar = settings.calendar;
  inputs->gamma = settings.gamma;
  if (read_demo_data('\t', directory, inputs->calendar, inputs->demography) != 0) return 1;
  const Model model(inputs);
  const Calendar &calendar = model.calendar();

  gsl_rng *rng = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(rng, static_cast<unsigned long>(truth.at("SEED")));
  const ChainPoint truth_point = {truth.at("BETA"), truth.at("ALPHA"), truth.at("OVERDISP"),
                                  truth.at("UNDERREP")};
  const double overdisp = truth_point[P_OVERDISP], underrep = truth_point[P_UNDERREP];
  RunScratch scratch = model.scratch();
  RunResult result = model.result();
  try {
    model.run(truth_point, set_initial_conditions(0, rng), scratch, result);
  } catch (const FitError &e) {
    std::fprintf(stderr, "make_cases: %s", e.what());
    return 1;
  }
  const RunRecords &records = result.records;

  for (int f = 0; f < calendar.nyears_fit(); ++f) {
    const int year = calendar.idyear_start_fit() + f;
    int cases[NAGES_FIT];
    long reference[NAGES_FIT];
    double infections[NAGES_FIT];
    double total_infections = 0.0;
    for (int b = 0; b < NAGES_FIT; ++b) {
      infections[b] = band_sum(records.cum_infected, BANDS[b][0], BANDS[b][1], year);
      total_infections += infections[b];
      const double population = band_sum(records.population, BANDS[b][0], BANDS[b][1], year);
      reference[b] = std::lround(population);
      if (draw != Draw::NEGATIVE_BINOMIAL) continue;
      const double mean = underrep * infections[b];
      const double p = overdisp / (mean + overdisp);
      cases[b] = static_cast<int>(gsl_ran_negative_binomial(rng, p, overdisp));
    }
    if (draw != Draw::NEGATIVE_BINOMIAL) {
      if (!(total_infections > 0.0)) {
        std::fprintf(stderr, "make_cases: the model has no infections in the bands of %d\n",
                     calendar.fit_first_year + f);
        return 1;
      }
      const auto total = static_cast<unsigned int>(std::lround(underrep * total_infections));
      draw_band_counts(rng, draw, overdisp, infections, total, cases);
    }
    const std::vector<const char *> families =
        draw == Draw::NEGATIVE_BINOMIAL ? std::vector<const char *>{"var_inc_", "distr_cases_by_age_"}
                                        : std::vector<const char *>{"distr_cases_by_age_"};
    for (const char *family : families)
      write_case_file(
          prefixed_path(directory, "input_files/" + std::string(family) + std::to_string(calendar.fit_first_year + f)),
          cases, reference);
  }
  std::fprintf(stderr, "make_cases: wrote the case files of %d..%d under %sinput_files\n",
               calendar.fit_first_year, calendar.fit_last_year, directory.c_str());
  gsl_rng_free(rng);
  return 0;
}
