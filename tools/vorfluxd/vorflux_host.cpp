#include "hostsim/kernel_host.h"

// The driver's entry point, as the system loader finds it.
extern "C" DRIVER_INITIALIZE DriverEntry;

namespace hostsim {

namespace {
constexpr sim::MixerVariant kVariants[] = {sim::MixerVariant::normal, sim::MixerVariant::fullSpeed,
                                           sim::MixerVariant::singleInterface};
}  // namespace

std::optional<sim::MixerVariant> parseMixerVariant(const std::string &name) {
  for (sim::MixerVariant variant : kVariants) {
    if (name == mixerVariantName(variant)) return variant;
  }
  return std::nullopt;
}

const char *mixerVariantName(sim::MixerVariant variant) {
  switch (variant) {
    case sim::MixerVariant::normal:
      return "normal";
    case sim::MixerVariant::fullSpeed:
      return "full-speed";
    case sim::MixerVariant::singleInterface:
      return "single-interface";
  }
  return "unknown";
}

HostedDriver vorfluxWithSimulatedMixers() {
  HostedDriver driver;
  driver.entry = DriverEntry;
  driver.serviceName = "vorflux";
  for (sim::MixerVariant variant : kVariants) {
    driver.deviceKinds.push_back(
        {mixerVariantName(variant), [variant] { return std::make_shared<sim::Mixer>(variant); }});
  }
  return driver;
}

KernelHost::KernelHost() : KernelHost(Options{}) {}

KernelHost::KernelHost(const Options &options) : DriverHost(vorfluxWithSimulatedMixers(), options) {}

int KernelHost::attach(sim::MixerVariant variant) { return DriverHost::attach(mixerVariantName(variant)); }

std::shared_ptr<sim::Mixer> KernelHost::mixer(int device) const {
  return std::dynamic_pointer_cast<sim::Mixer>(model(device));
}

}  // namespace hostsim
