// get_line: the status of every kind of line, lines longer than the 500-byte
// blocks the buffer grows by, and bytes kept exactly as read.
#include "input/get_line.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// A stream holding `content`, read from its beginning.
FILE *stream_of(const std::string &content) {
  FILE *fp = std::tmpfile();
  if (fp == nullptr) return nullptr;
  std::fwrite(content.data(), 1, content.size(), fp);
  std::rewind(fp);
  return fp;
}

// A line of `n` varied characters, so that a block copied to the wrong place
// shows.
std::string long_line(size_t n) {
  std::string line;
  for (size_t i = 0; i < n; ++i) line += static_cast<char>('a' + (i * 7) % 26);
  return line;
}

using Line = std::pair<int, std::string>;  // status and text

// Every line of the stream up to and including the end of file.
std::vector<Line> read_all(FILE *fp) {
  std::vector<Line> lines;
  for (int guard = 0; guard < 100; ++guard) {
    LineBuffer line;
    const int status = get_line(line, fp);
    if (line == nullptr) {
      lines.emplace_back(status, "<null buffer>");
      break;
    }
    lines.emplace_back(status, std::string(line.get()));
    if (status == LINE_EOF || status == LINE_OUT_OF_MEMORY) break;
  }
  return lines;
}

struct GetLineCase {
  const char *name;
  std::string content;
  std::vector<Line> lines;  // the end of file included
};

const std::string L499 = long_line(499), L500 = long_line(500), L501 = long_line(501),
                  L1000 = long_line(1000), L1001 = long_line(1001), L1500 = long_line(1500);

const GetLineCase CASES[] = {
    {"empty stream", "", {{LINE_EOF, ""}}},
    {"one empty line", "\n", {{LINE_EMPTY, ""}, {LINE_EOF, ""}}},
    {"ordinary line", "abc\n", {{LINE_ORDINARY, "abc"}, {LINE_EOF, ""}}},
    {"last line without newline", "abc", {{LINE_NO_NEWLINE, "abc"}, {LINE_EOF, ""}}},
    {"empty line between lines",
     "a\n\nb\n",
     {{LINE_ORDINARY, "a"}, {LINE_EMPTY, ""}, {LINE_ORDINARY, "b"}, {LINE_EOF, ""}}},
    {"trailing empty line", "a\n\n", {{LINE_ORDINARY, "a"}, {LINE_EMPTY, ""}, {LINE_EOF, ""}}},
    {"carriage return kept",
     "a\tb\r\n\r\n",
     {{LINE_ORDINARY, "a\tb\r"}, {LINE_ORDINARY, "\r"}, {LINE_EOF, ""}}},
    {"lines around the block size",
     L499 + "\n" + L500 + "\n" + L501 + "\n" + L1000 + "\n" + L1001 + "\n" + L1500 + "\n",
     {{LINE_ORDINARY, L499},
      {LINE_ORDINARY, L500},
      {LINE_ORDINARY, L501},
      {LINE_ORDINARY, L1000},
      {LINE_ORDINARY, L1001},
      {LINE_ORDINARY, L1500},
      {LINE_EOF, ""}}},
    {"long last line without newline",
     "x\n" + L1500,
     {{LINE_ORDINARY, "x"}, {LINE_NO_NEWLINE, L1500}, {LINE_EOF, ""}}},
    {"long line with carriage return",
     L500 + "\r\n",
     {{LINE_ORDINARY, L500 + "\r"}, {LINE_EOF, ""}}},
};

TEST(GetLine, StatusAndTextOfEachLine) {
  for (const GetLineCase &c : CASES) {
    SCOPED_TRACE(c.name);
    FILE *fp = stream_of(c.content);
    ASSERT_NE(fp, nullptr);
    const std::vector<Line> lines = read_all(fp);
    std::fclose(fp);
    ASSERT_EQ(lines.size(), c.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE("line " + std::to_string(i + 1));
      EXPECT_EQ(lines[i].first, c.lines[i].first);
      // Compared up to the terminator: a terminator missing or misplaced by
      // the growth of the buffer changes the length.
      EXPECT_EQ(lines[i].second.size(), c.lines[i].second.size());
      EXPECT_EQ(lines[i].second, c.lines[i].second);
    }
  }
}

// After the end of the file every further call reports the end again, with an
// empty buffer still handed over for the caller to free.
TEST(GetLine, EndOfFileRepeatsWithAnEmptyBuffer) {
  FILE *fp = stream_of("a");
  ASSERT_NE(fp, nullptr);
  for (int expected : {LINE_NO_NEWLINE, LINE_EOF, LINE_EOF}) {
    char *line = nullptr;
    EXPECT_EQ(get_line(&line, fp), expected);
    ASSERT_NE(line, nullptr);
    if (expected == LINE_EOF) {
      EXPECT_STREQ(line, "");
    }
    std::free(line);
  }
  std::fclose(fp);
}

// Zero bytes are stored as read; a line that starts with one counts as empty,
// and a last line starting with one as the end of the file.
TEST(GetLine, ZeroBytesAreKept) {
  const std::string content("ab\0cd\n\0x\n\0y", 11);
  FILE *fp = stream_of(content);
  ASSERT_NE(fp, nullptr);

  LineBuffer line;
  ASSERT_EQ(get_line(line, fp), LINE_ORDINARY);
  EXPECT_EQ(std::memcmp(line.get(), "ab\0cd\0", 6), 0);
  EXPECT_EQ(get_line(line, fp), LINE_EMPTY);
  EXPECT_EQ(line.get()[1], 'x');
  EXPECT_EQ(get_line(line, fp), LINE_EOF);
  EXPECT_EQ(line.get()[1], 'y');
  std::fclose(fp);
}

}  // namespace
