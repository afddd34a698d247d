/*
 * Builds the demo's simulated mixer and serves it to other processes. The constructor attaches one
 * normal mixer to an in-process kernel host, then sets its recorder capacity, capture signal and
 * loopback latency. start publishes a control-command handler: the admin commands wrapped by the
 * DJ desk, with "dj play" taken first when a player is given. The destructor and stopAndCheck
 * close the desk, stop publishing only if start succeeded, and then stop the host.
 */
#include "demo_mixer.h"

#include <unistd.h>

#include "hostsim/admin_commands.h"
#include "sim/audio_endpoints.h"

namespace zerovanta {
namespace {

hostsim::KernelHost::Options hostOptions() {
  hostsim::KernelHost::Options options;
  options.instanceTag = "demo";
  // Appending the process id gives each demo process its own instance tag.
  options.instanceTag += std::to_string(::getpid());
  options.serveInProcess = false;
  return options;
}

}  // namespace

DemoMixer::DemoMixer(sim::CaptureSignal signal, uint32_t loopbackFrames, size_t recordFrames)
    : host_(hostOptions()), published_(host_), desk_(host_), loopbackFrames_(loopbackFrames) {
  const int device = host_.attach(sim::MixerVariant::normal);
  mixer_ = host_.mixer(device);
  if (mixer_) {
    sim::AudioEndpoints &audio = mixer_->audio();
    audio.setRecorderCapacity(recordFrames);
    audio.setCaptureSignal(signal);
    audio.setLoopbackLatencyFrames(loopbackFrames);
    // Keeps the latency as the mixer reports it rather than as requested, so the figures show the
    // value in effect.
    loopbackFrames_ = audio.loopbackLatencyFrames();
  }
}

DemoMixer::~DemoMixer() {
  desk_.close();
  if (started_) published_.stop();
  host_.stop();
}

bool DemoMixer::stopAndCheck(std::string *report) {
  desk_.close();
  if (started_) published_.stop();
  // Cleared so the destructor does not stop publishing a second time after this call.
  started_ = false;
  mixer_.reset();
  host_.stop();
  return host_.accountingClean(report);
}

bool DemoMixer::start(std::function<void()> requestStop, DjPlay djPlay, std::string *error) {
  if (!mixer_) {
    *error = "the simulated mixer did not start";
    return false;
  }
  // `vorfluxd status|unplug|replug|sleep|resume|--stop` and `zerovanta dj` work against the
  // demo's root as against the daemon's.
  hostsim::AdminHandler commands = desk_.handler(hostsim::makeAdminHandler(host_, std::move(requestStop)));
  if (djPlay) {
    commands = [commands, djPlay](const std::string &command, uint32_t *status) {
      // Only a command whose first line is exactly "dj play" reaches djPlay, with the text after
      // the first newline as the script. Status starts at 0 and djPlay may overwrite it. Every
      // other command falls through to the desk and admin handler.
      if (command.rfind("dj play\n", 0) == 0) {
        *status = 0;
        return djPlay(command.substr(command.find('\n') + 1), status);
      }
      return commands(command, status);
    };
  }
  started_ = published_.start(std::move(commands), error);
  return started_;
}

}  // namespace zerovanta
