// A simulated mixer behind the real driver in this process, with a fresh root folder, and the
// packets the mixer received from the host as HIDI packets (command 65), for the control tests.
#pragma once

#include <vector>

#include "eventually.h"
#include "hostsim/kernel_host.h"
#include "temp_root.h"

namespace zvtest {

using HidiBytes = std::vector<uint8_t>;  // the MIDI bytes of one packet

class MixerFixture {
 public:
  MixerFixture() { device = host.attach(sim::MixerVariant::normal); }
  ~MixerFixture() { host.stop(); }

  sim::Mixer &mixer() { return *host.mixer(device); }

  // Every HIDI packet the mixer was sent, oldest first.
  std::vector<HidiBytes> hidiReceived() {
    std::vector<HidiBytes> packets;
    for (const auto &packet : mixer().messages().received()) {
      if (packet.bytes[0] != kCmdHidiToDevice) continue;
      const uint8_t count = packet.bytes[5];
      packets.emplace_back(packet.bytes.begin() + 6, packet.bytes.begin() + 6 + count);
    }
    return packets;
  }

  TempRoot root;
  hostsim::KernelHost host;
  int device = 0;
};

}  // namespace zvtest
