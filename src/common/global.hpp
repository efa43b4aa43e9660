// The constants every layer shares: the dimensions of the model, the default
// calendar and the capacity of the year-indexed tables.
//
// The ages and bands are fixed; the calendar constants below are the default
// calendar, which the parameter file may change (common/calendar.hpp), and the
// year-indexed tables are sized for the longest calendar possible. Nothing
// here changes after start-up: the inputs travel as values
// (common/model_inputs.hpp), the run's parameters as arguments.
#pragma once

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

// Which per-iteration result files (CumInfByAge_N, seropos2003_N) a chain
// keeps: every iteration's, those of iteration 0 and of accepted candidates,
// or none.
enum class RunFiles : int { ALL, ACCEPTED, NONE };
// The likelihood of the age-distribution fit (-fitinc 0): the negative
// binomial of the counts (the default, NONE), or the counts of each year
// scored against the model's band shares.
enum class DistributionLikelihood : int { NONE, DIRICHLET_MULTINOMIAL, MULTINOMIAL };

// Rows of the contact tables, padded with zeros to a whole number of vector
// registers, so that the force of infection runs over the exposed ages with
// unit stride.
inline constexpr int NAGES_PADDED = 92;

// Waning of maternal protection, per week.
inline constexpr double WANINGMATPROTECTION = 1.0 / DURATIONOFMATERNALPROTECTION;

// Path of a file under the start directory. `directory` is the prefix the
// command line gives ("<-e value>/", or empty) and `rest` the part after it
// ("input_files/parameters"). With a start directory the prefix and a slash
// come first ("run1//input_files/parameters"); without one the path is
// relative to the working directory.
std::string prefixed_path(std::string_view directory, std::string_view rest);
