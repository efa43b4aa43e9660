// A saved state as text: one "key value" line per entry, numbers with every
// bit (hexadecimal floating point) and raw bytes in hexadecimal, so that what
// is read back equals what was written, bit for bit.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "numerics/parameters.hpp"

class StateRecord {
 public:
  // Entries keep the order they were put in; a key put twice keeps its last value.
  void put(std::string_view key, std::string_view value);
  void put_int(std::string_view key, long long value);
  void put_doubles(std::string_view key, const double *values, size_t n);
  void put_long_double(std::string_view key, long double value);
  void put_bytes(std::string_view key, const void *bytes, size_t n);

  // Each getter returns false, leaving `out` as it was, when the key is
  // absent or its value is not exactly of the kind asked for.
  bool get(std::string_view key, std::string *out) const;
  bool get_int(std::string_view key, long long *out) const;
  bool get_doubles(std::string_view key, double *out, size_t n) const;
  bool get_long_double(std::string_view key, long double *out) const;
  bool get_bytes(std::string_view key, void *out, size_t n) const;

  // "key value\n" for every entry.
  std::string text() const;

  // Reads text() back; nothing when a line has no key or does not end in a newline.
  static std::optional<StateRecord> parse(std::string_view text);

 private:
  const std::string *find(std::string_view key) const;
  std::vector<std::pair<std::string, std::string>> entries_;
};

// A matrix goes into a record as its rows, under "<key>_<row>".
void put_matrix(StateRecord &record, const std::string &key, const ChainMatrix &m);
bool get_matrix(const StateRecord &record, const std::string &key, ChainMatrix &m);

// A whole number of the record within [lo, hi]; false, leaving `out` as it
// was, when it is absent, malformed or out of range.
bool get_int_within(const StateRecord &record, std::string_view key, long long lo, long long hi,
                    long long *out);
