// Marker files: how the processes of a cross-process test tell each other "ready", "go" or
// "done". A marker is there or not; its content does not matter.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace zvtest {

// Creates the marker (an empty file); false when it cannot be made.
inline bool touchFile(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

inline bool fileExists(const std::string &path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace zvtest
