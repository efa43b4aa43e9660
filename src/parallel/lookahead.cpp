#include "parallel/lookahead.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/fit_error.hpp"
#include "model/run_report.hpp"
#include "model/strategy_0.hpp"

namespace {

// Decisions the acceptance rate is taken over: recent enough to follow the
// chain from its burn-in to its stationary rate.
constexpr size_t RATE_WINDOW = 100;

bool same_run(const RunJob &a, const RunJob &b) {
  return a.isim == b.isim && std::memcmp(a.point.data(), b.point.data(), sizeof a.point) == 0 &&
         a.seeds == b.seeds;
}

// Stand-ins for a likelihood not yet known, with which a copy of the chain
// takes the decision's draws and then a given outcome: no state is more
// likely than the largest value (its log +inf), and none is less likely
// than 0 (its log -inf).
constexpr long double ALWAYS_TAKEN = LDBL_MAX;
constexpr long double ALWAYS_TAKEN_LOG = HUGE_VALL;
constexpr long double NEVER_TAKEN = 0.0L;

}  // namespace

// A point of the tree of coming iterations: the chain before the decision of
// iteration isim and the generator before that iteration's proposal, or, for
// the iteration the chain is at, its run as drawn and the generator after it.
struct Lookahead::Node {
  // An owned copy of a generator's state.
  class Rng {
   public:
    explicit Rng(const gsl_rng *from) : r_(gsl_rng_clone(from)) {}
    Rng(const Rng &other) : Rng(other.r_) {}
    Rng &operator=(const Rng &other) {
      gsl_rng_memcpy(r_, other.r_);
      return *this;
    }
    ~Rng() { gsl_rng_free(r_); }
    gsl_rng *get() const { return r_; }

   private:
    gsl_rng *r_;
  };

  int isim;
  Chain chain;
  bool likelihood_known;  // the chain's likelihood is that of its state, not a stand-in
  Rng rng;
  bool drawn;  // the run is `job`: the chain's own
  RunJob job;
  double probability;  // of the chain coming this way
  long order;          // among nodes as likely, the one made first comes first
};

// A run that has been made.
struct Lookahead::Entry {
  RunJob job;
  RunOutcome outcome;
  long double likelihood = 0.0L;
  long double log_likelihood = -HUGE_VALL;
  bool ahead = false;  // it was started before the chain reached its iteration
};

Lookahead::Lookahead(int workers, const Model &model, int nsim)
    : nworkers_(workers), model_(model), nsim_(nsim) {}

Lookahead::~Lookahead() {
  for (auto &w : workers_) w.reset();
  write_counts();
}

void Lookahead::note_decision(int isim, const Chain &chain) {
  if (isim < 2) return;
  recent_.push_back(chain.id_current() == isim - 1);
  if (recent_.size() > RATE_WINDOW) recent_.pop_front();
}

double Lookahead::acceptance_rate() const {
  const auto accepted = std::count(recent_.begin(), recent_.end(), true);
  return (static_cast<double>(accepted) + 1.0) / (static_cast<double>(recent_.size()) + 3.0);
}

const Lookahead::Entry *Lookahead::find(const RunJob &job) const {
  for (const auto &e : done_)
    if (same_run(e->job, job)) return e.get();
  return nullptr;
}

// The runs not yet made, most likely to be needed first: the tree below
// `root` is taken in order of the probability of each node, where a decision
// whose run is known (and whose chain knows its own likelihood) goes the one
// way it will, and any other goes both ways, accepted with the running
// acceptance rate. An independence chain's next candidate does not depend on
// the decision: its tree is one path, the runs of the coming iterations.
std::vector<RunJob> Lookahead::wanted_runs(const Node &root) const {
  const size_t most = 2 * static_cast<size_t>(nworkers_);
  const int most_nodes = 8 * nworkers_ + 32;
  const double p = acceptance_rate();
  std::vector<RunJob> wanted;
  std::vector<Node> open{root};
  long made = 1;
  const auto later = [](const Node &a, const Node &b) {
    return a.probability < b.probability || (a.probability == b.probability && a.order > b.order);
  };
  const auto push = [&](Node child) {
    child.order = made++;
    open.push_back(std::move(child));
    std::push_heap(open.begin(), open.end(), later);
  };
  for (int taken = 0; !open.empty() && wanted.size() < most && taken < most_nodes; ++taken) {
    std::pop_heap(open.begin(), open.end(), later);
    Node n = std::move(open.back());
    open.pop_back();
    Node::Rng rng = n.rng;
    RunJob job = n.job;
    if (!n.drawn) job.point = n.chain.propose(rng.get());
    const ChainPoint &candidate = job.point;
    // A candidate outside the bounds (or where the prior is 0) is rejected
    // without a run or any draw.
    const bool run = n.drawn || n.chain.needs_run(candidate);
    if (run && !n.drawn) job.seeds = draw_seed_ages(rng.get());
    const Entry *e = run ? find(job) : nullptr;
    if (run && e == nullptr) wanted.push_back(job);
    // A candidate whose run failed is rejected; a failure that is not the
    // run's, or a start that fails, ends the chain.
    const bool failed = e != nullptr && e->outcome.failed;
    const bool ends = failed && (!e->outcome.run_failed || n.isim == 0);
    if (ends || n.isim + 1 >= nsim_) continue;  // the chain ends here

    Node next{n.isim + 1, n.chain, n.likelihood_known, rng, false, {n.isim + 1}, n.probability, 0};
    if (failed) {
      next.chain.reject_failed_run(n.isim, candidate, next.rng.get());
      push(std::move(next));
    } else if (!run) {
      next.chain.decide(n.isim, candidate, NEVER_TAKEN, next.rng.get());
      push(std::move(next));
    } else if (n.isim == 0) {  // the start has no decision
      next.likelihood_known = e != nullptr;
      if (e != nullptr) next.chain.start(e->likelihood, e->log_likelihood);
      push(std::move(next));
    } else if (e != nullptr && n.likelihood_known) {
      next.chain.decide(n.isim, candidate, e->likelihood, e->log_likelihood, next.rng.get());
      push(std::move(next));
    } else if (n.chain.proposes_independently()) {
      // The next candidate and its draws are the same whichever way the
      // decision goes: one path, taken through a rejection, as likely as
      // this node.
      next.chain.decide(n.isim, candidate, NEVER_TAKEN, next.rng.get());
      next.likelihood_known = false;
      push(std::move(next));
    } else {
      Node accepted = next;
      if (accepted.chain.decide(n.isim, candidate, ALWAYS_TAKEN, ALWAYS_TAKEN_LOG,
                                   accepted.rng.get())) {
        accepted.likelihood_known = false;
        accepted.probability *= p;
        push(std::move(accepted));
      }
      if (!next.chain.decide(n.isim, candidate, NEVER_TAKEN, next.rng.get())) {
        next.probability *= 1.0 - p;
        push(std::move(next));
      }
    }
  }
  return wanted;
}

// Gives idle workers the most wanted runs, and stops runs that are no longer
// wanted at all when a more wanted one has no worker.
void Lookahead::schedule(const Node &root, int isim) {
  const std::vector<RunJob> wanted = wanted_runs(root);
  const auto running = [&](const RunJob &job) {
    for (const auto &w : workers_)
      if (w->busy() && same_run(w->job(), job)) return true;
    return false;
  };
  const auto is_wanted = [&](const RunJob &job) {
    for (const RunJob &j : wanted)
      if (same_run(j, job)) return true;
    return false;
  };
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (running(wanted[i])) continue;
    size_t k = 0;
    while (k < workers_.size() && workers_[k]->busy()) ++k;
    if (k == workers_.size() && i < static_cast<size_t>(nworkers_)) {
      for (k = 0; k < workers_.size() && is_wanted(workers_[k]->job()); ++k) {
      }
      if (k < workers_.size()) {
        workers_[k]->stop();
        ++counts_.stopped;
      }
    }
    if (k == workers_.size()) break;
    workers_[k]->start(wanted[i]);
    ahead_[k] = wanted[i].isim != isim;
    ++counts_.started;
    if (ahead_[k]) ++counts_.ahead;
  }
}

// Takes in the outcome of every worker that has one; with Wait::FOR_ONE,
// waits for at least one.
void Lookahead::collect(Wait wait) {
  std::vector<pollfd> fds;
  for (const auto &w : workers_) fds.push_back({w->fd(), POLLIN, 0});
  int ready = 0;
  do ready = poll(fds.data(), fds.size(), wait == Wait::FOR_ONE ? -1 : 0);
  while (ready < 0 && errno == EINTR);
  if (ready < 0) throw FitError("msirfit: cannot wait for the workers\n");
  for (size_t k = 0; k < fds.size(); ++k) {
    if (fds[k].revents == 0) continue;
    Worker &w = *workers_[k];
    auto entry = std::make_unique<Entry>();
    entry->outcome.result = model_.result();
    entry->job = w.job();
    w.receive(entry->outcome);
    entry->ahead = ahead_[k];
    if (!entry->outcome.failed) {
      const Predictions &predictions = entry->outcome.result.predictions;
      entry->likelihood = model_.likelihood(predictions, entry->job.point);
      entry->log_likelihood = model_.log_likelihood(predictions, entry->job.point);
    }
    done_.push_back(std::move(entry));
  }
}

void Lookahead::forget_before(int isim) {
  std::erase_if(done_, [&](const std::unique_ptr<Entry> &e) { return e->job.isim < isim; });
}

void Lookahead::run(int isim, const Chain &chain, const ChainPoint &candidate, gsl_rng *rng,
                    RunFileWriter &files, RunResult &result) {
  while (static_cast<int>(workers_.size()) < nworkers_) {
    workers_.push_back(std::make_unique<Worker>(model_));
    ahead_.push_back(false);
  }
  note_decision(isim, chain);
  forget_before(isim);
  const RunJob job{isim, candidate, set_initial_conditions(isim, rng)};
  const Node root{isim, chain, true, Node::Rng(rng), true, job, 1.0, 0};

  collect(Wait::NO);
  const Entry *e = find(job);
  while (e == nullptr) {
    schedule(root, isim);
    collect(Wait::FOR_ONE);
    e = find(job);
  }
  schedule(root, isim);  // the workers go on while this run is reported

  print_run_parameters(isim, candidate);
  if (e->outcome.run_failed) throw RunFailed(e->outcome.message);
  if (e->outcome.failed) throw FitError(e->outcome.message);
  ++counts_.used;
  if (e->ahead) ++counts_.ahead_used;
  result = e->outcome.result;
  report_run(isim, result.records, std::clock() - e->outcome.ticks, files);
}

// For the benchmark: the counts of runs, to the file named by the environment
// variable MSIRFIT_LOOKAHEAD_COUNTS, when it is set.
void Lookahead::write_counts() const {
  const char *path = std::getenv("MSIRFIT_LOOKAHEAD_COUNTS");
  if (path == nullptr || *path == '\0') return;
  FILE *fp = std::fopen(path, "w");
  if (fp == nullptr) return;
  std::fprintf(fp,
               "workers\t%d\nstarted\t%ld\nahead\t%ld\nused\t%ld\nahead_used\t%ld\n"
               "stopped\t%ld\n",
               nworkers_, counts_.started, counts_.ahead, counts_.used, counts_.ahead_used,
               counts_.stopped);
  std::fclose(fp);
}
