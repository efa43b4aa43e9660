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

// The largest number of worker threads -j accepts.
inline constexpr int MAX_JOBS = 1024;

// Takes every "-j [N]" out of the command line (argc shrinks), so that
// parser() sees the rest as it would without it. The word after -j is its
// value unless there is none or it looks like a flag (a "-" not followed by a
// digit). Flags are found from the front, each other flag taking the next
// word as its value. Returns the value of the first -j, "0" for a -j without
// one, or nullptr when there is no -j.
const char *take_jobs_option(int *argc, char **argv);

// The number of worker threads a value of -j asks for: a whole number from
// 0 to MAX_JOBS, where 0 means one per available core, given as `cores`. Returns -1 after a message
// on standard error otherwise.
int parse_jobs(const char *value, int cores);
