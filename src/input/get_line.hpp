// Reads one line of any length from a text stream.
#pragma once

#include <cstdio>
#include <memory>

enum LineStatus : int {
  LINE_EOF = 0,         // end of file, nothing read
  LINE_EMPTY = 1,       // a newline right away (or a line starting with a zero byte)
  LINE_NO_NEWLINE = 2,  // last line of the file, without its newline
  LINE_ORDINARY = 3,    // a line ended by a newline
  LINE_OUT_OF_MEMORY = -1
};

// Reads the next line into a new zero-terminated buffer (without the newline),
// stored through `line` before anything is read, and returns its status. The
// caller frees the buffer with free(); after LINE_OUT_OF_MEMORY it is null.
// Bytes are kept as read: carriage returns, tabs and zero bytes included.
int get_line(char **line, FILE *fp);

// Owner of a buffer from get_line.
struct FreeDeleter {
  void operator()(char *p) const noexcept;
};
using LineBuffer = std::unique_ptr<char, FreeDeleter>;

// get_line into an owned buffer.
int get_line(LineBuffer &line, FILE *fp);
