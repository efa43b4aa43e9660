// Command-line options: flag and value pairs, looked up by flag.
#pragma once

// The help text printed for -h, --help, -help or no arguments.
extern const char *const HELP_TEXT;

// Splits the words after the program name into (flag, value) pairs, taken from
// the end of the command line: entry 0 is the last pair. Every flag must begin
// with "-"; values may. Returns 0, or 1 after a message on standard error. The
// arrays refer to the words of `array`; the caller frees them with delete[].
int parser(int n, char **array, char ***flag, char ***value, int *nflags);

// Value of `opt` among the pairs, or nullptr. When a flag is repeated, its first
// occurrence on the command line wins.
const char *get_value(char **flag, char **value, int nflags, const char *opt);
