/*
 * Reads a line byte by byte into a growing heap buffer and derives the status from its first byte
 * and from what ended the loop.
 */
#include "input/get_line.hpp"

#include <cstdlib>

namespace {
constexpr size_t BLOCK = 500;  // the buffer grows by this many bytes at a time
}

int get_line(char **line, FILE *fp) {
  size_t blocks = 1;
  size_t capacity = BLOCK * blocks + 1;
  char *buffer = static_cast<char *>(std::calloc(capacity, 1));
  *line = buffer;
  if (buffer == nullptr) {
    std::fprintf(stderr, "get_line: out of memory\n");
    return LINE_OUT_OF_MEMORY;
  }
  size_t p = 0;
  int c;
  while ((c = std::getc(fp)) != EOF && c != '\n') {
    // One byte stays free for the terminator: with 501 bytes, the 501st character (p is 500) grows
    // the buffer to 1001.
    if (p == capacity - 1) {
      ++blocks;
      capacity = BLOCK * blocks + 1;
      char *grown = static_cast<char *>(std::realloc(buffer, capacity));
      if (grown == nullptr) {
        // A failed realloc leaves the old block allocated, so it is freed here.
        std::free(buffer);
        *line = nullptr;
        std::fprintf(stderr, "get_line: out of memory\n");
        return LINE_OUT_OF_MEMORY;
      }
      buffer = grown;
      *line = buffer;
    }
    buffer[p++] = static_cast<char>(c);
  }
  buffer[p] = '\0';
  const bool has_content = buffer[0] != '\0';
  if (c == '\n') return has_content ? LINE_ORDINARY : LINE_EMPTY;
  // A read error ends the loop like the end of the file; ferror tells them apart.
  return has_content ? LINE_NO_NEWLINE : LINE_EOF;
}

void FreeDeleter::operator()(char *p) const noexcept { std::free(p); }

int get_line(LineBuffer &line, FILE *fp) {
  char *raw = nullptr;
  const int status = get_line(&raw, fp);
  // Takes over the new buffer, or null, and frees the line held before.
  line.reset(raw);
  return status;
}
