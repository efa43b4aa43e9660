// A percentage display rewritten in place with backspaces.
#pragma once

#include <cstdio>

class PercentDisplay {
 public:
  // Shows n of d as a percentage on `out` when it has moved on by more than s
  // since the last value shown; 100 or more ends the display with a newline.
  void percent(int n, int d, int s, FILE *out);

  // Forgets the display in progress (the next call starts a new one).
  void reset() { prev_ = -1; }

  // Takes the display to where the calls for 0, 1, .., n - 1 of d would have
  // left it, printing nothing: a resumed chain then shows the marks that the
  // chain run without a stop shows.
  void resume(int n, int d, int s);

 private:
  // What the display shows for n of d: whether the value is shown, and
  // whether the display ends there. Moves the display on.
  struct Mark {
    int value;
    bool shown;
    bool ends;
  };
  Mark advance(int n, int d, int s);

  int prev_ = -1;  // last percentage shown, -1 when no display is in progress
};
