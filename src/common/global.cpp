// Definitions of the process-wide state declared in global.hpp.
#include "common/global.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/calendar.hpp"

int ISEED = 0;
int IEXP = 0;
std::string EXP_STRING;
int FIT_INC = 0;
int NEG_BIN = 0;
gsl_rng *R_GLOBAL = nullptr;
int RESUME = 0;

double GAMMA = 0.0;
int NSIM = 0;
double BETASTART = 0.0, ALPHASTART = 0.0, OVERDISPSTART = 0.0, UNDERREPSTART = 0.0;
double SD_BETA = 0.0, SD_ALPHA = 0.0, SD_OVERDISP = 0.0, SD_UNDERREP = 0.0;
int EXACT_METROPOLIS = 0;
int ADAPT_ITERATIONS = 0;
std::string PROPOSAL_FILE;
double PROPOSAL_COVARIANCE[NPARAMS][NPARAMS];
int ADAPT_FORGETTING = 0;
double ADAPT_FORGET_RATE = 0.5;
double ADAPT_ACCEPTANCE_TARGET = 0.234;
double ADAPT_INITIAL_VCV_WEIGHT = 1.0;
int PROPOSAL_SCALE_LOG = 0;
RunFiles RUN_FILES = RunFiles::ALL;
DistributionLikelihood DISTRIBUTION_LIKELIHOOD = DistributionLikelihood::NONE;

double MORTALITY[NAGES][MAX_YEARS];
double CRUDEBIRTHRATE[MAX_YEARS];
double C_MATRIX_SCHOOL[NAGES][NAGES];
double C_MATRIX_OTHER[NAGES][NAGES];
double C_MATRIX[MAX_YEARS][NAGES][NAGES];
alignas(64) double C_MATRIX_T[MAX_YEARS][NAGES][NAGES_PADDED];

int DATA_INC[MAX_YEARS][NAGES_FIT][2];
int AGE_DATA_INC[MAX_YEARS][NAGES_FIT][2];
int NBANDS_DATA_INC[MAX_YEARS];

double BETA = 0.0;
double ALPHA = 0.0;
double OVERDISP = 0.0;
double UNDERREP = 0.0;

double BETACURRENT = 0.0, ALPHACURRENT = 0.0, OVERDISPCURRENT = 0.0, UNDERREPCURRENT = 0.0;
double BETACANDIDATE = 0.0, ALPHACANDIDATE = 0.0, OVERDISPCANDIDATE = 0.0, UNDERREPCANDIDATE = 0.0;
int IDCURRENT = 0;
long double LKHCURRENT = 0.0L;
long double LKHCANDIDATE = 0.0L;

int ID_YEAR = 0;
double POPULATIONSIZE = 0.0;
double SCALINGPOP = 0.0;
double *TOTP = nullptr;
double WANINGMATPROTECTION = 0.0;
double *PARAMETERS = nullptr;

void reset_process_state() {
  ISEED = IEXP = 0;
  EXP_STRING.clear();
  FIT_INC = NEG_BIN = 0;
  if (R_GLOBAL != nullptr) gsl_rng_free(R_GLOBAL);
  R_GLOBAL = nullptr;
  RESUME = 0;

  GAMMA = 0.0;
  NSIM = 0;
  BETASTART = ALPHASTART = OVERDISPSTART = UNDERREPSTART = 0.0;
  SD_BETA = SD_ALPHA = SD_OVERDISP = SD_UNDERREP = 0.0;
  EXACT_METROPOLIS = ADAPT_ITERATIONS = 0;
  PROPOSAL_FILE.clear();
  std::memset(PROPOSAL_COVARIANCE, 0, sizeof PROPOSAL_COVARIANCE);
  RUN_FILES = RunFiles::ALL;
  DISTRIBUTION_LIKELIHOOD = DistributionLikelihood::NONE;
  CALENDAR = Calendar{};

  std::memset(MORTALITY, 0, sizeof MORTALITY);
  std::memset(CRUDEBIRTHRATE, 0, sizeof CRUDEBIRTHRATE);
  std::memset(C_MATRIX_SCHOOL, 0, sizeof C_MATRIX_SCHOOL);
  std::memset(C_MATRIX_OTHER, 0, sizeof C_MATRIX_OTHER);
  std::memset(C_MATRIX, 0, sizeof C_MATRIX);
  std::memset(C_MATRIX_T, 0, sizeof C_MATRIX_T);

  std::memset(DATA_INC, 0, sizeof DATA_INC);
  std::memset(AGE_DATA_INC, 0, sizeof AGE_DATA_INC);
  std::memset(NBANDS_DATA_INC, 0, sizeof NBANDS_DATA_INC);

  BETA = ALPHA = OVERDISP = UNDERREP = 0.0;

  BETACURRENT = ALPHACURRENT = OVERDISPCURRENT = UNDERREPCURRENT = 0.0;
  BETACANDIDATE = ALPHACANDIDATE = OVERDISPCANDIDATE = UNDERREPCANDIDATE = 0.0;
  IDCURRENT = 0;
  LKHCURRENT = LKHCANDIDATE = 0.0L;

  ID_YEAR = 0;
  POPULATIONSIZE = SCALINGPOP = 0.0;
  TOTP = nullptr;
  WANINGMATPROTECTION = 0.0;
  PARAMETERS = nullptr;
}

std::string prefixed_path(std::string_view rest) {
  if (EXP_STRING.empty()) return std::string(rest);
  std::string path = EXP_STRING;
  path += '/';
  path += rest;
  return path;
}

void fatal(const char *what) {
  std::fputs(what, stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(1);
}
