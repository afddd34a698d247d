// The demo's figures and their two forms: a few lines of text, or one JSON object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zerovanta {

// What one `zerovanta stream --json` host reported: its last per-second line and its summary.
struct HostFigures {
  std::string role;  // "input-to-output", "tone"
  int exitCode = -1;
  long long blockFrames = 0, blocks = 0, late = 0, roundTripFrames = -1, resets = 0;
  long long userSlips = 0, kernUnder = 0, kernOver = 0;
  long long wakeupP50Us = 0, wakeupP99Us = 0;
  // Takes one line of the host's output; per-second lines and the summary line fill the figures.
  void take(const std::string &line);
};

struct DemoFigures {
  std::vector<HostFigures> hosts;
  uint32_t loopbackFrames = 0;
  int bufferMs = 0;
  size_t djSteps = 0, djPlayed = 0, djRefused = 0, midiLines = 0, midiUnmatched = 0;
  std::vector<double> hidiLatencyUs;
  int midiExitCode = -1;
  int djExitCode = -1;  // zerovanta dj play
  std::string wavPath;
  std::string hostRecordingPath;  // the 12 inputs the pass-through host received
  int64_t wavFrames = -1;
  double seconds = 0;
  bool ok() const;
};

// The value of a numeric field anywhere in a JSON line ("name":number); fallback when absent.
long long jsonField(const std::string &line, const std::string &name, long long fallback);

std::string reportText(const DemoFigures &figures);
std::string reportJson(const DemoFigures &figures);

}  // namespace zerovanta
