// Descriptor bytes of the mixer, per variant.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/mixer.h"

namespace sim {

// bootLoader: the identity the boot loader presents (mixer_usb_layout.h).
std::vector<uint8_t> mixerDeviceDescriptor(bool bootLoader);
std::vector<uint8_t> mixerConfiguration(MixerVariant variant);

}  // namespace sim
