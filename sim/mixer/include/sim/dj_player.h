// A scriptable DJ at the mixer: moves faders, turns knobs and presses buttons at set times, so
// that tests, benchmarks and the command-line tools can play a session against the driver.
//
// Script text, one step per line (blank lines and lines starting with '#' are skipped):
//   <ms> move <cc> <value>     a fader, knob or selector goes to value (0..127)
//   <ms> press <note>          a button goes down
//   <ms> release <note>        a button comes up
// <ms> is the time from the start of the play; steps run in their order in the script.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class Mixer;

struct DjStep {
  enum class Action : uint8_t { move, press, release };
  uint32_t atMs;
  Action action;
  uint8_t number;  // control change or note
  uint8_t value;   // for move
};

// Parses a script; false with *error naming the line for anything else, including times that go
// backwards and numbers above 127.
bool parseDjScript(const std::string &text, std::vector<DjStep> *steps, std::string *error);

// Performs one step on the mixer; false when the mixer refused it (unknown control, off the bus).
bool performDjStep(Mixer &mixer, const DjStep &step);

// Plays a script on its own thread in real time.
class DjPlayer {
 public:
  DjPlayer(Mixer &mixer, std::vector<DjStep> steps);
  ~DjPlayer();  // stops and joins
  DjPlayer(const DjPlayer &) = delete;
  DjPlayer &operator=(const DjPlayer &) = delete;

  void start();
  void stop();
  // Waits for the last step.
  void wait();
  // Steps done so far, and how many of them the mixer refused.
  size_t played() const { return played_.load(); }
  size_t refused() const { return refused_.load(); }

 private:
  void run();

  Mixer &mixer_;
  std::vector<DjStep> steps_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> played_{0};
  std::atomic<size_t> refused_{0};
};

}  // namespace sim
