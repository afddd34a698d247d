// The demo's DJ at the mixer's control surface: a script played step by step, each step's time
// kept, and the MIDI client's lines matched to the steps to measure how long a hand movement takes
// to reach DJ software's callback in another process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/dj_player.h"
#include "sim/mixer.h"

namespace zerovanta {

using DemoClock = std::chrono::steady_clock;

// The built-in set: faders up, a crossfader sweep, EQ and effects, cue buttons; about 4.5 s.
std::string defaultDjScript();

// The line the MIDI client prints for what the mixer sends on a step ("cc 8 100", "note on 48 127").
std::string expectedMidiText(const sim::DjStep &step);

// Plays scripts that come as the control command "dj play" (`zerovanta dj play FILE` from another
// process), in its stead: the same steps at the same times, each one's moment kept.
class DemoDj {
 public:
  DemoDj() = default;
  // The mixer the steps are made on; before the first play.
  void attach(sim::Mixer &mixer) { mixer_ = &mixer; }
  DemoDj(const DemoDj &) = delete;
  DemoDj &operator=(const DemoDj &) = delete;

  // Parses and plays a script in real time on the calling thread; the command's answer.
  std::string play(const std::string &script, bool *ok);
  // Stops a play in progress at its next step.
  void stop() { stop_.store(true); }
  size_t played() const { return played_.load(); }
  size_t refused() const { return refused_.load(); }
  size_t steps() const { return stepCount_.load(); }

  // A line of the MIDI client, the time it was read.
  void received(const std::string &midiText, DemoClock::time_point at);
  size_t receivedCount() const;

  // Step to line latencies of the matched steps, in microseconds; unmatched steps are counted.
  std::vector<double> latenciesUs(size_t *unmatched) const;

 private:
  sim::Mixer *mixer_ = nullptr;
  std::vector<sim::DjStep> steps_;                  // of the last play, set before it starts
  std::vector<DemoClock::time_point> performedAt_;  // one per step, written before played_ moves
  std::atomic<bool> stop_{false};
  std::atomic<size_t> stepCount_{0};
  std::atomic<size_t> played_{0};
  std::atomic<size_t> refused_{0};
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, DemoClock::time_point>> lines_;
};

}  // namespace zerovanta
