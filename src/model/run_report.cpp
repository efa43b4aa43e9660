/*
 * Prints a run's parameters to stdout and its outcome to stderr, writing the run's files in
 * between.
 */
#include "model/run_report.hpp"

#include <cstdio>

void print_run_parameters(int isim, const ChainPoint &parameters) {
  std::printf("evaluating isim=%d\n", isim);
  std::printf("evaluating BETA=%e\n", parameters[P_BETA]);
  std::printf("evaluating ALPHA=%e\n", parameters[P_ALPHA]);
  std::printf("evaluating OVERDISP=%e\n", parameters[P_OVERDISP]);
  std::printf("evaluating UNDERREP=%e\n", parameters[P_UNDERREP]);
}

void report_run(int isim, const RunRecords &records, clock_t start, RunFileWriter &files) {
  std::fprintf(stderr, "POPULATIONSIZE=%f\n", records.population_after_rescale);
  std::fprintf(stderr, "EXP_STRING=%s\n\n", files.directory().c_str());
  std::fprintf(stderr, "year=%d\n\n", files.calendar().last_burnin_year() + 1);
  files.write(isim, records);

  // Stdout may be buffered when redirected, so flushing it here gets the parameters out before the
  // closing lines.
  std::fflush(stderr);
  std::fflush(stdout);
  std::fprintf(stderr, "\n\npopulation size=%e\n\n", records.final_population);
  // std::clock counts processor time of the whole process, so this is not wall time. The divisor
  // is the POSIX value of CLOCKS_PER_SEC, which makes the result seconds.
  std::fprintf(stderr, "Time elapsed: %f\n",
               (static_cast<double>(std::clock()) - static_cast<double>(start)) / 1000000.0);
}
