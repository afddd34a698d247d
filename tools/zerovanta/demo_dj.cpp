/*
 * Plays a timed DJ script against a simulated mixer and measures how long each step's MIDI takes
 * to come back. play parses the script, performs each step at its millisecond offset and records
 * when it ran. received collects each decoded MIDI line with its arrival time, and latenciesUs
 * pairs steps with lines. The state those methods share is set up and read under the mutex.
 */
#include "demo_dj.h"

#include <sstream>
#include <thread>

namespace zerovanta {

std::string defaultDjScript() {
  std::ostringstream s;
  s << "# faders of channels 1 and 2 up, master level\n"
       "0 move 8 0\n150 move 8 64\n300 move 8 127\n450 move 9 0\n600 move 9 100\n750 move 13 110\n"
       "# cue channel 1, EQ low down and back\n"
       "900 press 48\n1050 release 48\n1200 move 62 20\n1350 move 62 64\n";
  // A crossfader sweep from deck A to deck B.
  int t = 1500;
  // The sweep moves control 12 through 0, 16 and on to 112, at 1500 to 2550 ms. 127 is not a
  // multiple of 16, so a final step at 2700 ms sets it, and the echo and filter steps start at
  // 2850 ms.
  for (int value = 0; value <= 127; value += 16, t += 150) s << t << " move 12 " << value << "\n";
  s << t << " move 12 127\n";
  t += 150;
  s << "# echo on and off, filter frequency\n"
    << t << " press 53\n" << t + 150 << " release 53\n" << t + 300 << " move 55 30\n" << t + 450 << " move 55 90\n"
    << t + 600 << " press 49\n" << t + 750 << " release 49\n" << t + 900 << " move 9 0\n";
  return s.str();
}

// Gives the describeMidi text a step should come back as: move 12 64 as "cc 12 64", press 48 as
// "note on 48 127" and release 48 as "note off 48 0".
std::string expectedMidiText(const sim::DjStep &step) {
  const std::string number = std::to_string(step.number);
  switch (step.action) {
    case sim::DjStep::Action::move: return "cc " + number + " " + std::to_string(step.value);
    case sim::DjStep::Action::press: return "note on " + number + " 127";
    case sim::DjStep::Action::release: return "note off " + number + " 0";
  }
  return {};
}

std::string DemoDj::play(const std::string &script, bool *ok) {
  std::vector<sim::DjStep> steps;
  std::string error;
  *ok = false;
  if (!sim::parseDjScript(script, &steps, &error)) return "dj play: script refused, " + error + "\n";
  if (mixer_ == nullptr) return "dj play: no mixer\n";
  {
    std::lock_guard lock(mutex_);
    steps_ = std::move(steps);
    // Timestamps start empty and counters at zero, so a second play is not paired with the earlier
    // run.
    performedAt_.assign(steps_.size(), DemoClock::time_point());
    played_.store(0);
    refused_.store(0);
    stepCount_.store(steps_.size());
  }
  const DemoClock::time_point begin = DemoClock::now();
  for (size_t i = 0; i < steps_.size() && !stop_.load(); ++i) {
    const DemoClock::time_point due = begin + std::chrono::milliseconds(steps_[i].atMs);
    while (!stop_.load() && DemoClock::now() < due) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // The time is taken before the step is performed, so a latency includes performing it.
    performedAt_[i] = DemoClock::now();
    // A refused step still counts as played, so ok is false only when stop_ cut the run short.
    if (!sim::performDjStep(*mixer_, steps_[i])) refused_.fetch_add(1);
    played_.fetch_add(1);
  }
  *ok = played_.load() == steps_.size();
  return "played " + std::to_string(played_.load()) + " steps, " + std::to_string(refused_.load()) + " refused\n";
}

void DemoDj::received(const std::string &midiText, DemoClock::time_point at) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(midiText, at);
}

size_t DemoDj::receivedCount() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

// Matches steps in order, each to the earliest unused line with its text that arrived no earlier
// than the step. For example, a step at 10.0 ms with "cc 8 64" lines at 9.5 and 10.8 ms takes the
// second, giving 800 µs. A step with no such line adds to *unmatched, and each line is used at
// most once.
std::vector<double> DemoDj::latenciesUs(size_t *unmatched) const {
  std::lock_guard lock(mutex_);
  std::vector<bool> used(lines_.size(), false);
  std::vector<double> latencies;
  *unmatched = 0;
  const size_t played = played_.load();
  for (size_t i = 0; i < played; ++i) {
    // The first unused line with the step's text that came after the step.
    const std::string want = expectedMidiText(steps_[i]);
    bool matched = false;
    for (size_t j = 0; j < lines_.size() && !matched; ++j) {
      if (used[j] || lines_[j].first != want || lines_[j].second < performedAt_[i]) continue;
      used[j] = true;
      matched = true;
      latencies.push_back(std::chrono::duration<double, std::micro>(lines_[j].second - performedAt_[i]).count());
    }
    if (!matched) ++*unmatched;
  }
  return latencies;
}

}  // namespace zerovanta
