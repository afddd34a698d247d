#include "sim/dj_player.h"

#include <chrono>
#include <sstream>

#include "sim/mixer.h"

namespace sim {

namespace {

bool parseByte(const std::string &word, uint8_t *value) {
  if (word.empty() || word.size() > 3 || word.find_first_not_of("0123456789") != std::string::npos) return false;
  const int parsed = std::stoi(word);
  if (parsed > 127) return false;
  *value = static_cast<uint8_t>(parsed);
  return true;
}

}  // namespace

bool parseDjScript(const std::string &text, std::vector<DjStep> *steps, std::string *error) {
  std::istringstream lines(text);
  std::string line;
  uint32_t lastMs = 0;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::istringstream words(line);
    std::string at, action, first, second, extra;
    words >> at >> action >> first >> second >> extra;
    if (at.empty() || at[0] == '#') continue;
    DjStep step{};
    bool ok = at.size() <= 9 && at.find_first_not_of("0123456789") == std::string::npos && parseByte(first, &step.number);
    if (ok) step.atMs = static_cast<uint32_t>(std::stoul(at));
    if (ok && action == "move") {
      step.action = DjStep::Action::move;
      ok = parseByte(second, &step.value) && extra.empty();
    } else if (ok && (action == "press" || action == "release")) {
      step.action = action == "press" ? DjStep::Action::press : DjStep::Action::release;
      ok = second.empty();
    } else {
      ok = false;
    }
    if (ok && step.atMs < lastMs) ok = false;
    if (!ok) {
      *error = "line " + std::to_string(number) + ": " + line;
      return false;
    }
    lastMs = step.atMs;
    steps->push_back(step);
  }
  return true;
}

bool performDjStep(Mixer &mixer, const DjStep &step) {
  switch (step.action) {
    case DjStep::Action::move: return mixer.moveControl(step.number, step.value);
    case DjStep::Action::press: return mixer.pressButton(step.number, true);
    case DjStep::Action::release: return mixer.pressButton(step.number, false);
  }
  return false;
}

DjPlayer::DjPlayer(Mixer &mixer, std::vector<DjStep> steps) : mixer_(mixer), steps_(std::move(steps)) {}

DjPlayer::~DjPlayer() { stop(); }

void DjPlayer::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void DjPlayer::stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void DjPlayer::wait() {
  if (thread_.joinable()) thread_.join();
}

void DjPlayer::run() {
  const auto start = std::chrono::steady_clock::now();
  for (const DjStep &step : steps_) {
    const auto due = start + std::chrono::milliseconds(step.atMs);
    while (!stop_.load() && std::chrono::steady_clock::now() < due)
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(due - std::chrono::steady_clock::now(),
                                                                                std::chrono::milliseconds(5)));
    if (stop_.load()) return;
    if (!performDjStep(mixer_, step)) refused_.fetch_add(1);
    played_.fetch_add(1);
  }
}

}  // namespace sim
