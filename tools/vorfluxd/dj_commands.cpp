#include "hostsim/dj_commands.h"

#include "sim/dj_player.h"
#include "win32sim/device_service.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <sstream>
#include <thread>

namespace hostsim {

namespace devstatus = win32sim::devstatus;

namespace {

// Answers stay below the connection's message size.
constexpr size_t kMaxAnswerBytes = 60 * 1024;

// The device a command names: its one argument, or the first device when it has none.
bool deviceArgument(std::istringstream &words, const KernelHost &host, int *device) {
  std::string word, extra;
  words >> word >> extra;
  if (!extra.empty()) return false;
  if (!word.empty()) {
    if (word.find_first_not_of("0123456789") != std::string::npos || word.size() > 6) return false;
    *device = std::stoi(word);
    return true;
  }
  const auto devices = host.devices();
  if (devices.empty()) return false;
  *device = devices.front().number;
  return true;
}

std::string leds(const sim::Mixer &mixer) {
  std::string text;
  for (const sim::ControlInfo &control : sim::mixerControls()) {
    if (control.kind != sim::ControlKind::button) continue;
    text += std::to_string(control.number) + " " + std::to_string(mixer.surface().buttonLight(control.number).value_or(0)) + "\n";
  }
  return text;
}

std::string sent(const sim::Mixer &mixer) {
  std::deque<std::string> lines;
  size_t bytes = 0;
  const auto received = mixer.messages().received();
  for (auto packet = received.rbegin(); packet != received.rend(); ++packet) {
    if (packet->bytes[0] != kCmdHidiToDevice) continue;
    const uint8_t *payload = packet->bytes.data() + kDevicePacketHeaderBytes;
    const size_t count = payload[0] <= kHidiMaxMidiBytes ? payload[0] : kHidiMaxMidiBytes;
    std::string line;
    char hex[4];
    for (size_t i = 0; i < count; ++i) {
      std::snprintf(hex, sizeof hex, i == 0 ? "%02x" : " %02x", payload[1 + i]);
      line += hex;
    }
    line += "\n";
    if (bytes + line.size() > kMaxAnswerBytes) break;
    bytes += line.size();
    lines.push_front(std::move(line));
  }
  std::string text;
  for (const std::string &line : lines) text += line;
  return text;
}

}  // namespace

std::string DjDesk::play(int device, const std::string &script, uint32_t *status) {
  std::vector<sim::DjStep> steps;
  std::string error;
  if (!sim::parseDjScript(script, &steps, &error)) {
    *status = devstatus::invalidParameter;
    return "dj play: script refused, " + error + "\n";
  }
  std::shared_ptr<sim::Mixer> mixer = host_.mixer(device);
  if (!mixer) {
    *status = devstatus::noSuchDevice;
    return "dj play: no mixer for device " + std::to_string(device) + "\n";
  }
  if (closed_.load()) {
    *status = devstatus::deviceDoesNotExist;
    return "dj play: the host is shutting down\n";
  }
  sim::DjPlayer player(*mixer, steps);
  player.start();
  // The player keeps the time; this thread only watches for its end or the host's shutdown.
  while (player.played() < steps.size() && !closed_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  player.stop();
  if (player.played() < steps.size()) *status = devstatus::deviceDoesNotExist;
  return "played " + std::to_string(player.played()) + " steps, " + std::to_string(player.refused()) + " refused\n";
}

AdminHandler DjDesk::handler(AdminHandler next) {
  return [this, next](const std::string &command, uint32_t *status) -> std::string {
    const size_t lineEnd = command.find('\n');
    std::istringstream words(command.substr(0, lineEnd));
    std::string verb, what;
    words >> verb >> what;
    if (verb != "dj") {
      if (next) return next(command, status);
      *status = devstatus::notSupported;
      return "unknown command: " + verb + "\n";
    }
    *status = devstatus::success;
    int device = 0;
    if (!deviceArgument(words, host_, &device)) {
      *status = devstatus::invalidParameter;
      return "dj: no such device (dj play|leds|sent [n]; the script follows play's line)\n";
    }
    if (what == "play") return play(device, lineEnd == std::string::npos ? "" : command.substr(lineEnd + 1), status);
    if (what != "leds" && what != "sent") {
      *status = devstatus::notSupported;
      return "dj: unknown command " + what + " (play, leds, sent)\n";
    }
    std::shared_ptr<sim::Mixer> mixer = host_.mixer(device);
    if (!mixer) {
      *status = devstatus::noSuchDevice;
      return "dj: no mixer for device " + std::to_string(device) + "\n";
    }
    return what == "leds" ? leds(*mixer) : sent(*mixer);
  };
}

}  // namespace hostsim
