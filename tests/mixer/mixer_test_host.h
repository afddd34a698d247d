// A host for driving the simulated mixer directly through its DeviceModel calls: it records what
// the mixer tells it, sends commands and collects what the mixer queued for the host.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kmsim/clock.h"
#include "sim/message_pipe.h"
#include "sim/mixer.h"
#include "sim/mixer_usb_layout.h"
#include "vorflux/wire_protocol.h"

namespace mixertest {

class RecordingHost : public usbsim::HostPort {
 public:
  void inPacketQueued(uint8_t endpointAddress) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back("queued " + std::to_string(endpointAddress));
    ++announcements;
  }
  void detached() override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back("detached");
  }
  void reattached() override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back("reattached");
  }
  std::vector<std::string> cableEvents() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    for (const auto &e : events)
      if (e.rfind("queued", 0) != 0) out.push_back(e);
    return out;
  }

  std::mutex mutex;
  std::vector<std::string> events;
  int announcements = 0;
};

// A mixer plugged into a RecordingHost, on the virtual clock.
class MixerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    kmsim::Clock::instance().useVirtualTime();
    mixer.connect(&host);
  }
  void TearDown() override { mixer.connect(nullptr); }

  usbsim::PacketResult send(uint8_t code, std::vector<uint8_t> payload = {},
                            uint32_t tag = kDeviceProtocolTag) {
    auto packet = sim::makePacket(code, tag, payload.data(), payload.size());
    return mixer.writeOut(sim::kMessageOutEndpoint, packet.data(), packet.size());
  }
  // Everything queued for the host's reads, oldest first.
  std::vector<sim::PacketBytes> drain() {
    std::vector<sim::PacketBytes> out;
    sim::PacketBytes p{};
    size_t length = 0;
    while (mixer.readIn(sim::kMessageInEndpoint, p.data(), p.size(), &length)) {
      EXPECT_EQ(length, p.size());
      out.push_back(p);
    }
    return out;
  }
  static void advanceMs(uint64_t ms) { kmsim::Clock::instance().advanceMs(ms); }

  RecordingHost host;
  sim::Mixer mixer;
};

inline uint32_t tagOf(const sim::PacketBytes &p) { return readLe32(&p[offsetof(DevicePacket, tag)]); }

inline std::vector<uint8_t> payloadOf(const sim::PacketBytes &p, size_t n) {
  const auto payload = p.begin() + offsetof(DevicePacket, payload);
  return {payload, payload + static_cast<std::ptrdiff_t>(n)};
}

// Flash request payload: big-endian address, then the rest.
inline std::vector<uint8_t> flashPayload(uint32_t address, std::vector<uint8_t> rest) {
  std::vector<uint8_t> p(kFlashAddressBytes + rest.size());
  writeBe32(p.data(), address);
  std::copy(rest.begin(), rest.end(), p.begin() + kFlashAddressBytes);
  return p;
}

}  // namespace mixertest
