// The demo's own simulated mixer, served to the demo's child processes as the daemon serves one:
// a kernel host in this process, published below a root folder of the demo's own, with the mixer
// looping its playback back to capture and recording every frame it plays.
#pragma once

#include <memory>
#include <string>

#include "hostsim/kernel_host.h"
#include "hostsim/published_host.h"
#include "sim/mixer.h"

namespace zerovanta {

class DemoMixer {
 public:
  // ZEROVANTA_ROOT must already name the demo's root. recordFrames: capacity of the mixer's
  // playback recorder; loopbackFrames: the mixer's playback-to-capture latency.
  DemoMixer(uint32_t loopbackFrames, size_t recordFrames);
  ~DemoMixer();
  DemoMixer(const DemoMixer &) = delete;
  DemoMixer &operator=(const DemoMixer &) = delete;

  bool start(std::string *error);
  sim::Mixer &mixer() { return *mixer_; }
  uint32_t loopbackFrames() const { return loopbackFrames_; }

 private:
  hostsim::KernelHost host_;
  hostsim::PublishedHost published_;
  std::shared_ptr<sim::Mixer> mixer_;
  uint32_t loopbackFrames_;
  bool started_ = false;
};

}  // namespace zerovanta
