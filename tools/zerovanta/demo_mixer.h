// The demo's own simulated mixer, served to the demo's child processes as the daemon serves one:
// a kernel host in this process, published below a root folder of the demo's own, with the mixer
// looping its playback back to capture and recording every frame it plays.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hostsim/dj_commands.h"
#include "hostsim/kernel_host.h"
#include "hostsim/published_host.h"
#include "sim/audio_endpoints.h"
#include "sim/mixer.h"

namespace zerovanta {

class DemoMixer {
 public:
  // ZEROVANTA_ROOT must already name the demo's root. recordFrames: capacity of the mixer's
  // playback recorder; loopbackFrames: the mixer's playback-to-capture latency when the signal
  // is loopback.
  DemoMixer(sim::CaptureSignal signal, uint32_t loopbackFrames, size_t recordFrames);
  ~DemoMixer();
  DemoMixer(const DemoMixer &) = delete;
  DemoMixer &operator=(const DemoMixer &) = delete;

  // Plays the script of a "dj play" command in the desk's stead; the command's answer.
  using DjPlay = std::function<std::string(const std::string &script, uint32_t *status)>;
  // Serves the mixer with the daemon's control commands and the DJ desk's (`zerovanta dj`); the
  // command "stop" (vorfluxd --stop) calls requestStop; djPlay, when given, takes "dj play".
  bool start(std::function<void()> requestStop, DjPlay djPlay, std::string *error);
  // Ends serving, removes the device, unloads the driver; false with a report when the kernel's
  // books do not balance afterwards.
  bool stopAndCheck(std::string *report);
  sim::Mixer &mixer() { return *mixer_; }
  uint32_t loopbackFrames() const { return loopbackFrames_; }

 private:
  hostsim::KernelHost host_;
  hostsim::PublishedHost published_;
  hostsim::DjDesk desk_;
  std::shared_ptr<sim::Mixer> mixer_;
  uint32_t loopbackFrames_;
  bool started_ = false;
};

}  // namespace zerovanta
