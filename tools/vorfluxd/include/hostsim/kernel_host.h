// The vorflux driver in a kernel host with simulated mixers plugged in: what the daemon serves,
// and what tests, benchmarks and tools run inside their own process. The host itself (host/)
// knows neither; this binds vorflux's entry point to the mixer's variants.
#pragma once

#include "hostsim/driver_host.h"

#include "sim/mixer.h"

#include <memory>
#include <optional>
#include <string>

namespace hostsim {

// vorflux's entry point and one device kind per mixer variant, "normal" first.
HostedDriver vorfluxWithSimulatedMixers();

std::optional<sim::MixerVariant> parseMixerVariant(const std::string &name);
const char *mixerVariantName(sim::MixerVariant variant);

class KernelHost : public DriverHost {
 public:
  KernelHost();  // default options
  explicit KernelHost(const Options &options);

  using DriverHost::attach;
  // Plugs in a mixer; returns its device number (also when it failed to start: see report).
  int attach(sim::MixerVariant variant);
  // The simulated mixer of a running device (null when the device has no device object now).
  std::shared_ptr<sim::Mixer> mixer(int device) const;
};

}  // namespace hostsim
