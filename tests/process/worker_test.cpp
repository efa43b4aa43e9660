// The workers of -j: threads that run the one const model with scratch of
// their own. What a worker hands back must be the run the chain would have
// made itself, bit for bit; a run that cannot go on hands back the message
// the fit ends with; and a worker can be ended while its run is under way.
#include "parallel/worker.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/fit_error.hpp"
#include "common/global.hpp"
#include "input/read_data.hpp"
#include "input/read_param.hpp"
#include "model/model_run.hpp"
#include "run_program.hpp"
#include "start_dir.hpp"

namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 120'000) == 1;
}

// The model and the start of the test start directory `options` describe.
struct TestFit {
  std::unique_ptr<Model> model;
  FitSettings settings;
};

TestFit read_fit(const TempDir &work, const StartDirOptions &options) {
  write_start_dir(work / "start", options);
  const std::string directory = work / "start/";
  TestFit fit;
  auto inputs = std::make_shared<ModelInputs>();
  ::testing::internal::CaptureStderr();
  const bool read =
      read_param(prefixed_path(directory, "input_files/parameters").c_str(), '\t', directory,
                 fit.settings) == 0 &&
      read_demo_data('\t', directory, fit.settings.calendar, inputs->demography) == 0 &&
      read_epi_data('\t', directory, fit.settings.calendar, 1, inputs->cases) == 0;
  const std::string reading = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(read) << reading;
  inputs->calendar = fit.settings.calendar;
  inputs->gamma = fit.settings.gamma;
  fit.model = std::make_unique<Model>(inputs);
  return fit;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
}

// Two workers share the model; each hands back what the model gives in turn.
TEST(Worker, HandsBackTheRunTheChainWouldMake) {
  TempDir work;
  const TestFit fit = read_fit(work, {.nsim = 2});
  const Model &model = *fit.model;
  const ChainPoint points[2] = {fit.settings.start, {0.9, 0.004, 8.0, 0.4}};
  const SeedAges seeds[2] = {{17}, {3}};

  Worker first(model), second(model);
  first.start(RunJob{1, points[0], seeds[0]});
  second.start(RunJob{2, points[1], seeds[1]});
  Worker *workers[2] = {&first, &second};
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(readable(workers[k]->fd()));
    RunOutcome outcome;
    outcome.result = model.result();
    workers[k]->receive(outcome);
    EXPECT_FALSE(workers[k]->busy());
    ASSERT_FALSE(outcome.failed) << outcome.message;

    RunScratch scratch = model.scratch();
    RunResult direct = model.result();
    model.run(points[k], seeds[k], scratch, direct);
    EXPECT_TRUE(same_bits(outcome.result.records.cum_infected, direct.records.cum_infected)) << k;
    EXPECT_TRUE(same_bits(outcome.result.records.population, direct.records.population)) << k;
    EXPECT_TRUE(same_bits(outcome.result.records.seropos_2003, direct.records.seropos_2003)) << k;
    EXPECT_TRUE(same_bits(outcome.result.records.pop_1850, direct.records.pop_1850)) << k;
    ASSERT_EQ(outcome.result.predictions.size(), direct.predictions.size());
    EXPECT_EQ(std::memcmp(outcome.result.predictions.data(), direct.predictions.data(),
                          direct.predictions.size() * sizeof(double)),
              0)
        << k;
    EXPECT_EQ(outcome.result.records.final_population, direct.records.final_population) << k;
  }
}

// Without births the population falls below that of the first year and the
// run cannot go on: the worker hands back the message the fit ends with, and
// takes the next run as before.
TEST(Worker, RunThatCannotGoOnHandsBackItsMessage) {
  TempDir work;
  const TestFit fit = read_fit(work, {.nsim = 1, .birth_rate = 0.0});
  Worker worker(*fit.model);
  for (int isim = 1; isim <= 2; ++isim) {
    worker.start(RunJob{isim, fit.settings.start, {}});
    EXPECT_TRUE(worker.busy());
    ASSERT_TRUE(readable(worker.fd()));
    RunOutcome outcome;
    outcome.result = fit.model->result();
    worker.receive(outcome);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.message, "Population equilibrium smaller than real 1850 population\n");
  }
}

// A run whose stop flag is up gives nothing; a worker ended in the middle of
// a run stops it rather than waiting for its end.
TEST(Worker, StoppedRunGivesNothing) {
  TempDir work;
  const TestFit fit = read_fit(work, {.nsim = 1});
  const Model &model = *fit.model;
  RunScratch scratch = model.scratch();
  RunResult result = model.result();
  const std::atomic<bool> stop{true};
  EXPECT_THROW(model.run(fit.settings.start, {5}, scratch, result, &stop), RunStopped);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point run_start = Clock::now();
  model.run(fit.settings.start, {5}, scratch, result);
  const Clock::duration one_run = Clock::now() - run_start;

  Clock::time_point end_asked;
  {
    Worker worker(model);
    worker.start(RunJob{1, fit.settings.start, {5}});
    std::this_thread::sleep_for(one_run / 4);  // the run is under way
    end_asked = Clock::now();
  }  // a run left to its end would take about three quarters of one_run more
  EXPECT_LT(Clock::now() - end_asked, one_run / 4);
}

// A worker whose run was given up takes the next one at once, and hands back
// that one's outcome, not the one it gave up: stopped under way, stopped
// before it began, and stopped once it had ended but before it was taken.
TEST(Worker, StoppedWorkerHandsBackOnlyItsNextRun) {
  TempDir work;
  const TestFit fit = read_fit(work, {.nsim = 1});
  const Model &model = *fit.model;
  const ChainPoint given_up = {0.9, 0.004, 8.0, 0.4};
  RunScratch scratch = model.scratch();
  RunResult direct = model.result();
  model.run(fit.settings.start, {5}, scratch, direct);

  Worker worker(model);
  for (int when = 0; when < 3; ++when) {
    SCOPED_TRACE(testing::Message() << "stopped " << (when == 0   ? "under way"
                                                      : when == 1 ? "before it began"
                                                                  : "once ended"));
    worker.start(RunJob{1, given_up, {11}});
    if (when == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (when == 2) {
      ASSERT_TRUE(readable(worker.fd()));
    }
    worker.stop();
    EXPECT_FALSE(worker.busy());
    worker.start(RunJob{2, fit.settings.start, {5}});
    ASSERT_TRUE(readable(worker.fd()));
    RunOutcome outcome;
    outcome.result = model.result();
    worker.receive(outcome);
    ASSERT_FALSE(outcome.failed) << outcome.message;
    EXPECT_TRUE(same_bits(outcome.result.records.cum_infected, direct.records.cum_infected));
    EXPECT_EQ(std::memcmp(outcome.result.predictions.data(), direct.predictions.data(),
                          direct.predictions.size() * sizeof(double)),
              0);
    // Nothing more is signalled: the run given up hands back nothing.
    pollfd p{worker.fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 200), 0);
  }
}

}  // namespace
