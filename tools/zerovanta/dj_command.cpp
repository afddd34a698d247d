#include "dj_command.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "control_commands.h"
#include "hostsim/admin_client.h"
#include "hostsim/dj_commands.h"
#include "sim/control_surface.h"
#include "sim/dj_player.h"

namespace zerovanta {

namespace {

// Sends one dj command where the mixer lives; false (with the reason in *reply) when it failed.
bool ask(const std::string &text, hostsim::KernelHost *inProcess, std::string *reply) {
  uint32_t status = 0;
  if (inProcess != nullptr) {
    hostsim::DjDesk desk(*inProcess);
    *reply = desk.handler(nullptr)(text, &status);
  } else if (!hostsim::sendAdminCommand(text, reply, &status)) {
    return false;
  }
  return status == 0;
}

const char *buttonName(int note) {
  for (const sim::ControlInfo &control : sim::mixerControls())
    if (control.kind == sim::ControlKind::button && control.number == note) return control.name;
  return "?";
}

int play(const DjCommand &command, hostsim::KernelHost *inProcess) {
  std::ifstream file(command.scriptPath, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "zerovanta: cannot read %s\n", command.scriptPath.c_str());
    return 1;
  }
  std::stringstream script;
  script << file.rdbuf();
  // Checked here as well, so that a mistake is reported before any daemon is involved.
  std::vector<sim::DjStep> steps;
  std::string error;
  if (!sim::parseDjScript(script.str(), &steps, &error)) {
    std::fprintf(stderr, "zerovanta: %s: %s\n", command.scriptPath.c_str(), error.c_str());
    return 1;
  }
  std::string reply;
  const bool ok = ask("dj play\n" + script.str(), inProcess, &reply);
  std::fputs(reply.c_str(), ok ? stdout : stderr);
  return ok ? 0 : 1;
}

int leds(hostsim::KernelHost *inProcess) {
  std::string reply;
  if (!ask("dj leds", inProcess, &reply)) {
    std::fputs(reply.c_str(), stderr);
    return 1;
  }
  std::istringstream lines(reply);
  for (int note = 0, light = 0; lines >> note >> light;)
    std::printf("%-14s note %3d  %s\n", buttonName(note), note, light == 0 ? "off" : ("lit " + std::to_string(light)).c_str());
  return 0;
}

int sent(hostsim::KernelHost *inProcess) {
  std::string reply;
  if (!ask("dj sent", inProcess, &reply)) {
    std::fputs(reply.c_str(), stderr);
    return 1;
  }
  std::istringstream lines(reply);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream hex(line);
    std::vector<unsigned char> midi;
    for (unsigned byte = 0; hex >> std::hex >> byte;) midi.push_back(static_cast<unsigned char>(byte));
    std::printf("%s\n", describeMidi(midi.data(), static_cast<unsigned>(midi.size())).c_str());
  }
  return 0;
}

}  // namespace

bool parseDjCommand(const std::vector<std::string> &args, DjCommand *command) {
  if (args.size() == 3 && args[0] == "dj" && args[1] == "play") {
    command->kind = DjCommand::Kind::play;
    command->scriptPath = args[2];
    return true;
  }
  if (args.size() == 2 && args[0] == "dj" && (args[1] == "leds" || args[1] == "sent")) {
    command->kind = args[1] == "leds" ? DjCommand::Kind::leds : DjCommand::Kind::sent;
    return true;
  }
  return false;
}

int runDjCommand(const DjCommand &command, hostsim::KernelHost *inProcess) {
  switch (command.kind) {
    case DjCommand::Kind::play: return play(command, inProcess);
    case DjCommand::Kind::leds: return leds(inProcess);
    case DjCommand::Kind::sent: return sent(inProcess);
  }
  return 2;
}

}  // namespace zerovanta
