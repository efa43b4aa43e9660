// Small edits of the text of an input file, line by line and field by field,
// for tests that break one thing in an otherwise valid file. Lines and fields
// are numbered from 1, as in the readers' messages.
#pragma once

#include <string>
#include <vector>

namespace text_edit {

struct Lines {
  std::vector<std::string> lines;
  bool final_newline = true;
};

inline Lines split(const std::string &text) {
  Lines result;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      result.lines.push_back(text.substr(start));
      result.final_newline = false;
      break;
    }
    result.lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

inline std::string join(const Lines &l) {
  std::string text;
  for (size_t i = 0; i < l.lines.size(); ++i) {
    text += l.lines[i];
    if (i + 1 < l.lines.size() || l.final_newline) text += '\n';
  }
  return text;
}

inline std::vector<std::string> fields_of(const std::string &line, char sep = '\t') {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = line.find(sep, start);
    fields.push_back(
        line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fields;
}

inline std::string joined_fields(const std::vector<std::string> &fields, char sep = '\t') {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? std::string(1, sep) : "") + fields[i];
  return line;
}

// Every newline preceded by a carriage return.
inline std::string crlf(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline std::string without_final_newline(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

inline std::string with_line(const std::string &text, int k, const std::string &line) {
  Lines l = split(text);
  l.lines.at(k - 1) = line;
  return join(l);
}

// `line` inserted before line k; k one past the last line appends it.
inline std::string with_inserted_line(const std::string &text, int k, const std::string &line) {
  Lines l = split(text);
  l.lines.insert(l.lines.begin() + (k - 1), line);
  return join(l);
}

inline std::string first_lines(const std::string &text, int n) {
  Lines l = split(text);
  l.lines.resize(n);
  return join(l);
}

// Field m of line k replaced by `value`.
inline std::string with_field(const std::string &text, int k, int m, const std::string &value) {
  Lines l = split(text);
  std::vector<std::string> fields = fields_of(l.lines.at(k - 1));
  fields.at(m - 1) = value;
  l.lines[k - 1] = joined_fields(fields);
  return join(l);
}

inline std::string without_last_field(const std::string &text, int k) {
  Lines l = split(text);
  std::vector<std::string> fields = fields_of(l.lines.at(k - 1));
  fields.pop_back();
  l.lines[k - 1] = joined_fields(fields);
  return join(l);
}

// Line k with its separators turned into spaces.
inline std::string without_separators(const std::string &text, int k) {
  Lines l = split(text);
  for (char &c : l.lines.at(k - 1))
    if (c == '\t') c = ' ';
  return join(l);
}

// The "KEY\tVALUE" line of `key` set to `value`, appended when there is none.
inline std::string with_setting(const std::string &text, const std::string &key,
                                const std::string &value) {
  Lines l = split(text);
  for (std::string &line : l.lines)
    if (line.rfind(key + "\t", 0) == 0) {
      line = key + "\t" + value;
      return join(l);
    }
  l.lines.push_back(key + "\t" + value);
  return join(l);
}

}  // namespace text_edit
