/*
 * Turns a saved state into lines of text and back without losing a bit. The typed put functions
 * format their value and hand the text to put(); the typed getters look it up with find(), parse
 * it into a local and write to the caller only once the whole value has been read. text() and
 * parse() convert between the entries and the lines, and the matrix helpers store a matrix as one
 * entry per row, built on the same calls.
 */
#include "chain/state_record.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Whole-token readers: the token must be read to its end and be in range.
bool read_long(const std::string &token, long long *out) {
  if (token.empty()) return false;
  char *end = nullptr;
  // strtoll reports overflow through errno and never clears it, so a value left by an earlier call
  // would fail a good token.
  errno = 0;
  const long long v = std::strtoll(token.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

template <typename T>
bool read_float(const std::string &token, T *out) {
  if (token.empty()) return false;
  char *end = nullptr;
  T v;
  // Where long double is no wider than double, the strtod branch serves both. Either parser
  // accepts the hexadecimal form that %a and %La write, and also inf and nan.
  if constexpr (sizeof(T) == sizeof(double))
    v = std::strtod(token.c_str(), &end);
  else
    v = std::strtold(token.c_str(), &end);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

// Lower case only, as put_bytes() writes; an upper-case digit gives -1 and makes get_bytes() fail.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The blank-separated tokens of a value.
std::vector<std::string> tokens(const std::string &value) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < value.size()) {
    const size_t next = value.find(' ', i);
    const size_t end = next == std::string::npos ? value.size() : next;
    out.emplace_back(value, i, end - i);
    // Steps over one blank only: two in a row yield an empty token, which the number readers
    // reject, while a blank at the very end adds none.
    i = end + 1;
  }
  return out;
}

}  // namespace

// For parse() to give back the same entries, a key must be non-empty and free of blanks and
// newlines, and a value free of newlines.
void StateRecord::put(std::string_view key, std::string_view value) {
  for (auto &entry : entries_)
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  entries_.emplace_back(std::string(key), std::string(value));
}

void StateRecord::put_int(std::string_view key, long long value) {
  put(key, std::to_string(value));
}

void StateRecord::put_doubles(std::string_view key, const double *values, size_t n) {
  std::string text;
  char buffer[64];
  for (size_t i = 0; i < n; ++i) {
    // Without a precision %a writes the exact value, such as 0x1p-1 for 0.5. The blank precedes
    // all numbers but the first, so n numbers split back into n tokens.
    std::snprintf(buffer, sizeof buffer, i == 0 ? "%a" : " %a", values[i]);
    text += buffer;
  }
  put(key, text);
}

void StateRecord::put_long_double(std::string_view key, long double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%La", value);
  put(key, buffer);
}

void StateRecord::put_bytes(std::string_view key, const void *bytes, size_t n) {
  static const char DIGITS[] = "0123456789abcdef";
  const auto *b = static_cast<const unsigned char *>(bytes);
  std::string text(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    // The high half comes first, so the byte 63 becomes "3f".
    text[2 * i] = DIGITS[b[i] >> 4];
    text[2 * i + 1] = DIGITS[b[i] & 15];
  }
  put(key, text);
}

const std::string *StateRecord::find(std::string_view key) const {
  for (const auto &entry : entries_)
    if (entry.first == key) return &entry.second;
  return nullptr;
}

bool StateRecord::get(std::string_view key, std::string *out) const {
  const std::string *value = find(key);
  if (value == nullptr) return false;
  *out = *value;
  return true;
}

bool StateRecord::get_int(std::string_view key, long long *out) const {
  const std::string *value = find(key);
  return value != nullptr && read_long(*value, out);
}

bool StateRecord::get_doubles(std::string_view key, double *out, size_t n) const {
  const std::string *value = find(key);
  if (value == nullptr) return false;
  const std::vector<std::string> t = tokens(*value);
  if (t.size() != n) return false;
  // Filled completely before the copy, so a bad token halfway cannot leave the caller's array
  // partly overwritten.
  std::vector<double> read(n);
  for (size_t i = 0; i < n; ++i)
    if (!read_float(t[i], &read[i])) return false;
  std::copy(read.begin(), read.end(), out);
  return true;
}

bool StateRecord::get_long_double(std::string_view key, long double *out) const {
  const std::string *value = find(key);
  return value != nullptr && read_float(*value, out);
}

bool StateRecord::get_bytes(std::string_view key, void *out, size_t n) const {
  const std::string *value = find(key);
  // The length test also keeps the index 2 * i + 1 below within the string.
  if (value == nullptr || value->size() != 2 * n) return false;
  std::vector<unsigned char> read(n);
  for (size_t i = 0; i < n; ++i) {
    const int hi = hex_digit((*value)[2 * i]), lo = hex_digit((*value)[2 * i + 1]);
    // Tested before combining, because -1 would blend into a plausible byte: 3 followed by a bad
    // digit would give 3 * 16 - 1 = 47.
    if (hi < 0 || lo < 0) return false;
    read[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  std::memcpy(out, read.data(), n);
  return true;
}

std::string StateRecord::text() const {
  std::string out;
  for (const auto &[key, value] : entries_) {
    out += key;
    out += ' ';
    out += value;
    out += '\n';
  }
  return out;
}

std::optional<StateRecord> StateRecord::parse(std::string_view text) {
  StateRecord record;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    if (newline == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    const size_t blank = line.find(' ');
    // Only the first blank splits the line, so a value may hold blanks itself, as lists of numbers
    // do; a blank right after the key with nothing behind it gives an empty value.
    if (blank == 0 || blank == std::string_view::npos) return std::nullopt;
    record.put(line.substr(0, blank), line.substr(blank + 1));
  }
  return record;
}

void put_matrix(StateRecord &record, const std::string &key, const ChainMatrix &m) {
  for (int i = 0; i < NPARAMS; ++i)
    record.put_doubles(key + "_" + std::to_string(i), m[i].data(), NPARAMS);
}

bool get_matrix(const StateRecord &record, const std::string &key, ChainMatrix &m) {
  // Rows are gathered here so that a missing later row leaves `m` untouched.
  ChainMatrix read;
  for (int i = 0; i < NPARAMS; ++i)
    if (!record.get_doubles(key + "_" + std::to_string(i), read[i].data(), NPARAMS)) return false;
  m = read;
  return true;
}

bool get_int_within(const StateRecord &record, std::string_view key, long long lo, long long hi,
                    long long *out) {
  long long value = 0;
  if (!record.get_int(key, &value) || value < lo || value > hi) return false;
  *out = value;
  return true;
}
