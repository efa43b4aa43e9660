#include "model/run_report.hpp"

#include <cstdio>

#include "common/calendar.hpp"
#include "model/run_files.hpp"

void print_run_parameters(int isim) {
  std::printf("evaluating isim=%d\n", isim);
  std::printf("evaluating BETA=%e\n", BETA);
  std::printf("evaluating ALPHA=%e\n", ALPHA);
  std::printf("evaluating OVERDISP=%e\n", OVERDISP);
  std::printf("evaluating UNDERREP=%e\n", UNDERREP);
}

void report_run(int isim, const RunRecords &records, clock_t start) {
  std::fprintf(stderr, "POPULATIONSIZE=%f\n", records.population_after_rescale);
  std::fprintf(stderr, "EXP_STRING=%s\n\n", EXP_STRING.c_str());
  std::fprintf(stderr, "year=%d\n\n", CALENDAR.last_burnin_year() + 1);
  write_run_files(isim, records);

  std::fflush(stderr);
  std::fflush(stdout);
  std::fprintf(stderr, "\n\npopulation size=%e\n\n", records.final_population);
  std::fprintf(stderr, "Time elapsed: %f\n",
               (static_cast<double>(std::clock()) - static_cast<double>(start)) / 1000000.0);
}
