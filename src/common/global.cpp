/*
 * Joins a directory prefix and a relative path with a slash between them.
 */
#include "common/global.hpp"

#include <string>

std::string prefixed_path(std::string_view directory, std::string_view rest) {
  if (directory.empty()) return std::string(rest);
  std::string path(directory);
  path += '/';
  path += rest;
  return path;
}
