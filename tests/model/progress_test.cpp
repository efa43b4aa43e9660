// The progress line: counts, the mean time of the last 20 iterations, the
// time left, and a resumed chain's earlier time and acceptances.
#include "chain/progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Progress, Lines) {
  const struct {
    const char *name;
    int total, done, accepted;
    double elapsed;
    std::vector<double> durations;  // of the iterations done here
    std::vector<bool> accepts;
    const char *line;
  } cases[] = {
      {"nothing done",
       100,
       0,
       0,
       0.0,
       {},
       {},
       "0/100 iterations, - s/iteration, elapsed 0:00:00, left -, acceptance -"},
      {"iteration 0 has no decision",
       100,
       0,
       0,
       0.0,
       {2.0},
       {false},
       "1/100 iterations, 2 s/iteration (mean of the last 1), elapsed 0:00:02, left 0:03:18, "
       "acceptance -"},
      {"mean of the iterations so far",
       10,
       0,
       0,
       0.0,
       {1.0, 2.0, 3.0},
       {false, true, false},
       "3/10 iterations, 2 s/iteration (mean of the last 3), elapsed 0:00:06, left 0:00:14, "
       "acceptance 0.500"},
      {"resumed: earlier time and acceptances count",
       10000,
       4000,
       1000,
       7200.0,
       {1.5},
       {true},
       "4001/10000 iterations, 1.5 s/iteration (mean of the last 1), elapsed 2:00:02, "
       "left 2:29:59, acceptance 0.250"},
      {"finished",
       2,
       0,
       0,
       0.0,
       {1.0, 3.0},
       {false, true},
       "2/2 iterations, 2 s/iteration (mean of the last 2), elapsed 0:00:04, left 0:00:00, "
       "acceptance 1.000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    double now = 1000.0;
    Progress p(c.total, c.done, c.accepted, c.elapsed, now);
    for (size_t i = 0; i < c.durations.size(); ++i) {
      now += c.durations[i];
      p.iteration_done(now, c.accepts[i]);
    }
    EXPECT_EQ(p.line(), std::string(c.line) + "\n");
  }
}

// Durations 1, 2, ..., 25 s: the mean is over the last 20 (6 to 25 s), the
// elapsed time over all of them.
TEST(Progress, MeanOfTheLastTwentyIterations) {
  Progress p(125, 0, 0, 0.0, 0.0);
  double now = 0.0;
  for (int i = 1; i <= 25; ++i) p.iteration_done(now += i, i % 5 == 0);
  EXPECT_EQ(p.line(),
            "25/125 iterations, 15.5 s/iteration (mean of the last 20), elapsed 0:05:25, "
            "left 0:25:50, acceptance 0.208\n");
  EXPECT_EQ(p.done(), 25);
  EXPECT_EQ(p.accepted(), 5);
  EXPECT_EQ(p.elapsed(), 325.0);
}

}  // namespace
