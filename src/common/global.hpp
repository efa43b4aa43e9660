// Process-wide state of the model, the fit and the chain.
//
// Everything the modules share lives here, grouped by what it is for. The
// ages and bands are fixed; the calendar constants below are the default
// calendar, which the parameter file may change (common/calendar.hpp), and the
// year-indexed tables are sized for the longest calendar possible. Every
// other variable starts at zero and is filled by
// the driver, the readers, the sampler or the simulation run. One thread only:
// the model equations read and write these variables directly.
#pragma once

#include <gsl/gsl_rng.h>

#include <string>
#include <string_view>

// ---- Dimensions and the default calendar -------------------------------------
inline constexpr int NAGES = 90;               // single-year age groups 0..89
inline constexpr int NEPICLASSES = 5;          // classes per age group in the state vector
inline constexpr int NYEARS = 166;             // calendar years 1850..2015, year index 0..165
inline constexpr int NYEARS_FAKE = 200;        // last burn-in year: the burn-in runs years 0..200
inline constexpr int NWEEKS = 52;              // one-week integration intervals per year
inline constexpr double STEP = 1.0;            // trial step of the integrator, weeks
inline constexpr int NINITIALINFECTIONS = 1;   // seeding draws per run
inline constexpr double POP1850 = 35673400.0;  // persons; the burn-in is scaled to it
inline constexpr double DURATIONOFMATERNALPROTECTION = 8.65;  // weeks
inline constexpr int NYEARS_FIT = 25;                         // fitted years 1991..2015
inline constexpr int YEAR_START_FIT = 1991;
inline constexpr int YEAR_END_FIT = 2015;
inline constexpr int IDYEAR_START_FIT = 141;       // year index of 1991
inline constexpr int IDYEAR_END_FIT = 165;         // year index of 2015
inline constexpr int NAGES_FIT = 12;               // age bands per fitted year
inline constexpr int IDYEAR_CONTACT_MATRIX = 162;  // 2012: trend factor 1, reused by the last years
inline constexpr int YEAR_SERO = 153;  // year index of the seroprevalence snapshot (2003)
inline constexpr int NAGES_SERO = 16;  // length of the (unused) seroprevalence prediction

// The calendar year of year index 0 in the default calendar: year index i is
// the year 1850 + i.
inline constexpr int YEAR_OF_INDEX_0 = 1850;

// The calendar's constants are set each on its own; these tie them to the
// years they stand for.
static_assert(NYEARS == 2015 - YEAR_OF_INDEX_0 + 1, "the years 1850..2015");
static_assert(NYEARS_FIT == YEAR_END_FIT - YEAR_START_FIT + 1, "one fitted year per row");
static_assert(IDYEAR_START_FIT == YEAR_START_FIT - YEAR_OF_INDEX_0, "the first fitted year");
static_assert(IDYEAR_END_FIT == YEAR_END_FIT - YEAR_OF_INDEX_0, "the last fitted year");
static_assert(IDYEAR_END_FIT <= NYEARS - 1, "the fitted years are simulated");
static_assert(IDYEAR_CONTACT_MATRIX == 2012 - YEAR_OF_INDEX_0, "the contacts of 2012");
static_assert(YEAR_SERO == 2003 - YEAR_OF_INDEX_0, "the seroprevalence of 2003");
static_assert(NINITIALINFECTIONS >= 1, "a run seeds at least one infection");

// Capacity of the year-indexed tables: the most calendar years a fit may have.
// Pages of the tables beyond a calendar's years are never touched.
inline constexpr int MAX_YEARS = 300;
static_assert(NYEARS <= MAX_YEARS, "the default calendar fits the tables");

inline constexpr int NSTATE = NAGES * NEPICLASSES;  // length of the state vector (450)
inline constexpr int NPARAMS = 4;  // parameters of the chain: BETA, ALPHA, OVERDISP, UNDERREP

// Classes of one age group in the state vector: entry age * NEPICLASSES + class.
enum EpiClass : int {
  MATERNAL = 0,  // maternally protected newborns
  SUSCEPTIBLE = 1,
  INFECTED = 2,
  REMOVED = 3,
  NEW_INFECTIONS = 4  // counter of infections since the start of the year, not people
};

// ---- Run options (command line) ---------------------------------------------
extern int ISEED;               // integer reading of -s, only echoed
extern int IEXP;                // integer reading of -exp, only echoed
extern std::string EXP_STRING;  // directory prefix: "<-e value>/" or empty
extern int FIT_INC;             // 1 incidence fit, 0 age distribution of cases
extern int NEG_BIN;             // 1 negative binomial incidence predictions
extern gsl_rng *R_GLOBAL;       // the one random number generator of the process
extern int RESUME;              // 1: continue the chain from output_files/checkpoint

// ---- Parameter file -----------------------------------------------------------
extern double GAMMA;  // removal rate, per week
extern int NSIM;      // sampler iterations, the start included
extern double BETASTART, ALPHASTART, OVERDISPSTART, UNDERREPSTART;  // chain start
extern double SD_BETA, SD_ALPHA, SD_OVERDISP, SD_UNDERREP;          // proposal widths
extern int EXACT_METROPOLIS;       // 1: accept on the plain likelihood ratio; 0: the default rule
extern int ADAPT_ITERATIONS;       // iterations over which the proposal adapts; 0: none
extern std::string PROPOSAL_FILE;  // proposal covariance to start from, as written; empty: none
extern double PROPOSAL_COVARIANCE[NPARAMS][NPARAMS];  // read from PROPOSAL_FILE, trace order
extern int ADAPT_FORGETTING;            // 1: ADAPTATION forgetting; 0: Haario's (the default)
extern double ADAPT_FORGET_RATE;        // share of the iterations so far whose states are dropped
extern double ADAPT_ACCEPTANCE_TARGET;  // acceptance rate the scale is tuned toward
extern double ADAPT_INITIAL_VCV_WEIGHT;  // states' worth of weight of the start proposal
extern int PROPOSAL_SCALE_LOG;  // 1: steps on log (logit for UNDERREP) scale; 0: as given
// Which per-iteration result files (CumInfByAge_N, seropos2003_N) are kept:
// every iteration's, those of iteration 0 and of accepted candidates, or none.
enum class RunFiles : int { ALL, ACCEPTED, NONE };
extern RunFiles RUN_FILES;
// The likelihood of the age-distribution fit (-fitinc 0): the negative
// binomial of the counts (the default, NONE), or the counts of each year
// scored against the model's band shares.
enum class DistributionLikelihood : int { NONE, DIRICHLET_MULTINOMIAL, MULTINOMIAL };
extern DistributionLikelihood DISTRIBUTION_LIKELIHOOD;

// ---- Demography and contacts ------------------------------------------------------
extern double MORTALITY[NAGES][MAX_YEARS];        // deaths per person per year, [age][year index]
extern double CRUDEBIRTHRATE[MAX_YEARS];        // births per person per year, [year index]
extern double C_MATRIX_SCHOOL[NAGES][NAGES];   // school contacts, [exposed age][contact age]
extern double C_MATRIX_OTHER[NAGES][NAGES];    // other contacts, same layout
extern double C_MATRIX[MAX_YEARS][NAGES][NAGES];  // contacts in force, [year index][exposed][contact]
// The same matrices transposed, [year index][contact age][exposed age], so that
// the force of infection runs over the exposed ages with unit stride. Rows are
// padded with zeros to a whole number of vector registers.
inline constexpr int NAGES_PADDED = 92;
extern double C_MATRIX_T[MAX_YEARS][NAGES][NAGES_PADDED];

// ---- Case data ---------------------------------------------------------------------
extern int DATA_INC[MAX_YEARS][NAGES_FIT][2];      // [f][band]: {observed cases, reference population}
extern int NBANDS_DATA_INC[MAX_YEARS];  // [f]: lines of the case file, the bands it gives
extern int AGE_DATA_INC[MAX_YEARS][NAGES_FIT][2];      // [f][band]: {first age, last age}, inclusive

// ---- Parameters of the current run ------------------------------------------------
extern double BETA;      // transmission rate, per week
extern double ALPHA;     // yearly trend of the school contacts among ages 0..3
extern double OVERDISP;  // negative binomial size
extern double UNDERREP;  // reporting fraction

// ---- Chain state ---------------------------------------------------------------------
extern double BETACURRENT, ALPHACURRENT, OVERDISPCURRENT, UNDERREPCURRENT;
extern double BETACANDIDATE, ALPHACANDIDATE, OVERDISPCANDIDATE, UNDERREPCANDIDATE;
extern int IDCURRENT;           // iteration whose candidate is the current state
extern long double LKHCURRENT;  // likelihood of the current state (80-bit: far below double range)
extern long double LKHCANDIDATE;  // likelihood of the proposal

// ---- Simulation run state ---------------------------------------------------------
extern int ID_YEAR;                 // year index whose rates the equations use
extern double POPULATIONSIZE;       // total of classes 0..3, left by the last evaluation
extern double SCALINGPOP;           // POP1850 / POPULATIONSIZE of the last rescale
extern double *TOTP;                // population per age after the rescale; owned by the run
extern double WANINGMATPROTECTION;  // per week, 1 / DURATIONOFMATERNALPROTECTION
extern double *PARAMETERS;          // parameter pointer handed to the integrator; never read

// Path of a file under the start directory. `rest` is the part after the
// directory ("input_files/parameters"). With a start directory the prefix and
// a slash come first ("run1//input_files/parameters"); without one the path is
// relative to the working directory.
std::string prefixed_path(std::string_view rest);

// Gives every variable above the value it has when the process starts: the
// tables and numbers 0, the strings empty, RUN_FILES all, and no generator
// (R_GLOBAL, when there is one, is released). For the tests, which make many
// starts in one process.
void reset_process_state();

// Ends the process with status 1 after the message `what` on standard error.
[[noreturn]] void fatal(const char *what);
