#include "demo_mixer.h"

#include <unistd.h>

#include "hostsim/admin_commands.h"
#include "sim/audio_endpoints.h"

namespace zerovanta {
namespace {

hostsim::KernelHost::Options hostOptions() {
  hostsim::KernelHost::Options options;
  options.instanceTag = "demo";
  options.instanceTag += std::to_string(::getpid());
  options.serveInProcess = false;
  return options;
}

}  // namespace

DemoMixer::DemoMixer(sim::CaptureSignal signal, uint32_t loopbackFrames, size_t recordFrames)
    : host_(hostOptions()), published_(host_), loopbackFrames_(loopbackFrames) {
  const int device = host_.attach(sim::MixerVariant::normal);
  mixer_ = host_.mixer(device);
  if (mixer_) {
    sim::AudioEndpoints &audio = mixer_->audio();
    audio.setRecorderCapacity(recordFrames);
    audio.setCaptureSignal(signal);
    audio.setLoopbackLatencyFrames(loopbackFrames);
    loopbackFrames_ = audio.loopbackLatencyFrames();
  }
}

DemoMixer::~DemoMixer() {
  if (started_) published_.stop();
  host_.stop();
}

bool DemoMixer::stopAndCheck(std::string *report) {
  if (started_) published_.stop();
  started_ = false;
  mixer_.reset();
  host_.stop();
  return host_.accountingClean(report);
}

bool DemoMixer::start(std::function<void()> requestStop, std::string *error) {
  if (!mixer_) {
    *error = "the simulated mixer did not start";
    return false;
  }
  // `vorfluxd status` and the other control commands work against the demo's root as well.
  started_ = published_.start(hostsim::makeAdminHandler(host_, std::move(requestStop)), error);
  return started_;
}

}  // namespace zerovanta
