// One chain on many cores. The candidate of an iteration depends only on the
// state the chain is in and on the generator, not on any likelihood, so the
// candidates (and seeding ages) of the coming iterations can be worked out
// ahead along both outcomes of every pending decision, with copies of the
// chain and of the generator, and run at once by workers, each on a thread
// of its own sharing the one model. The chain itself still goes one
// iteration after the other on the main thread: each
// run it needs is looked up by its iteration, parameters and seeding ages
// among the runs made ahead (or made then), and its report is printed and
// written by the chain alone, so the chain, its output and its files are
// those of the chain run in turn. Runs off the path are dropped unprinted.
// An independence chain draws its candidates whatever its state: there is
// one path, and the workers run the candidates of the coming iterations.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "chain/mcmc.hpp"
#include "parallel/worker.hpp"

class Lookahead : public RunSource {
 public:
  // With `workers` workers of `model`'s runs, started at the first run, for
  // a chain of `nsim` iterations.
  Lookahead(int workers, const Model &model, int nsim);
  ~Lookahead() override;
  Lookahead(const Lookahead &) = delete;
  Lookahead &operator=(const Lookahead &) = delete;

  void run(int isim, const Chain &chain, const ChainPoint &candidate, gsl_rng *rng,
           RunFileWriter &files, RunResult &result) override;

  // How the runs went, for the benchmark.
  struct Counts {
    long started = 0;     // runs handed to a worker
    long ahead = 0;       // of these, for an iteration the chain had not reached
    long used = 0;        // runs the chain took (one per iteration)
    long ahead_used = 0;  // of these, made ahead
    long stopped = 0;     // runs stopped because the chain went elsewhere
  };
  const Counts &counts() const { return counts_; }

  struct Node;
  struct Entry;

 private:
  void note_decision(int isim, const Chain &chain);
  double acceptance_rate() const;
  const Entry *find(const RunJob &job) const;
  std::vector<RunJob> wanted_runs(const Node &root) const;
  void schedule(const Node &root, int isim);
  enum class Wait { NO, FOR_ONE };
  void collect(Wait wait);
  void forget_before(int isim);
  void write_counts() const;

  int nworkers_;
  const Model &model_;
  int nsim_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<bool> ahead_;  // per worker: its run is for an iteration not yet reached
  std::vector<std::unique_ptr<Entry>> done_;
  std::deque<bool> recent_;  // outcomes of the latest decisions, true when accepted
  Counts counts_;
};
