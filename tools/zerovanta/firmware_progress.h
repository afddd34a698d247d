// The update's progress as the user sees it: percent, the section being worked on with the sections
// written and skipped so far, and the elapsed time. On a terminal one bar redrawn in place; otherwise
// a plain line at every tenth of the way and whenever a section is finished, for logs and scripts.
//
// The DLL reports only a percentage (of the image's bytes: each skipped section counts at once,
// each written block as it goes); the sections are placed on it from the update's plan, which
// follows the DLL's rule (firmware_plan.h). Without a plan (the DLL's own image, whose table the
// tool cannot see) only percent and time are shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "firmware_plan.h"

namespace zerovanta {

class UpdateProgress {
 public:
  UpdateProgress(std::vector<PlannedSection> plan, uint32_t imageSize, bool terminal, std::FILE *out);
  void report(unsigned percent);
  // Ends the bar's line; the caller prints the outcome after it.
  void finish();
  double elapsedSeconds() const;

  // The line for a percentage (without the terminal's redraw codes), for tests.
  std::string line(unsigned percent) const;

 private:
  struct Position {
    size_t section;  // index of the section being worked on; plan size when all are done
    unsigned written, skipped;
  };
  Position position(unsigned percent) const;

  std::vector<PlannedSection> plan_;
  uint32_t imageSize_;
  bool terminal_;
  std::FILE *out_;
  std::chrono::steady_clock::time_point start_;
  int lastPercent_ = -1;
  size_t lastSection_ = SIZE_MAX;
  bool drawn_ = false;
};

}  // namespace zerovanta
