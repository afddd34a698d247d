// A simulated mixer behind the real driver in this process, a device wrapper of the DLL on it, the
// update's waits shortened, and what reached the mixer read back from its message log.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "asio/device_wrapper.h"
#include "control/firmware_image.h"
#include "control/firmware_update.h"
#include "hostsim/kernel_host.h"
#include "temp_root.h"
#include "vorflux/asio_info_access.h"

namespace zvtest {

using Image = std::vector<uint8_t>;

inline Image readImage(const std::string &name) {
  std::ifstream in(std::string(ZV_FIRMWARE_DIR) + "/" + name, std::ios::binary);
  return Image(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline Image payloadOf(const Image &image) { return Image(image.begin() + kFirmwareHeaderBytes, image.end()); }

class UpdateFixture {
 public:
  explicit UpdateFixture(DWORD bootSwitchWaitMs = 20, DWORD restartWaitMs = 300) {
    device = host.attach(sim::MixerVariant::normal);
    mixer_ = host.mixer(device);  // kept: while the mixer restarts the host has no device object for it
    FirmwareUpdateTimings timings;
    timings.bootSwitchWaitMs = bootSwitchWaitMs;
    timings.restartWaitMs = restartWaitMs;
    timings.stampRefreshMs = 10;
    uSetFirmwareUpdateTimings(timings);
    wrapper = uCreateQuilAudioDeviceInterfaceWrapper(false);
  }
  ~UpdateFixture() {
    uDeleteDeviceInterfaceWrapper(wrapper);
    host.stop();
    uSetFirmwareUpdateTimings(FirmwareUpdateTimings{});
  }

  sim::Mixer &mixer() { return *mixer_; }

  // Packets of one command code the mixer received, oldest first.
  std::vector<sim::ReceivedPacket> received(uint8_t code) {
    std::vector<sim::ReceivedPacket> out;
    for (const auto &p : mixer().messages().received())
      if (p.bytes[0] == code) out.push_back(p);
    return out;
  }
  // Flash addresses of the blocks written, in order.
  std::vector<uint32_t> writtenBlocks() {
    std::vector<uint32_t> out;
    for (const auto &p : received(kCmdFlashWrite)) out.push_back(readBe32(&p.bytes[kDevicePacketHeaderBytes]));
    return out;
  }
  DWORD stamp() {
    AsioInfo *info = uGetAsioInfo(wrapper);
    return info == nullptr ? 0 : asioinfo::readWord(info, offsetof(AsioInfo, lastFirmwareUpdate));
  }

  TempRoot root;
  hostsim::KernelHost host;
  int device = 0;
  DeviceInterfaceWrapper *wrapper = nullptr;

 private:
  std::shared_ptr<sim::Mixer> mixer_;
};

// Every block of the sections of `image` whose indexes are listed, in table order.
inline std::vector<uint32_t> blocksOfSections(const Image &image, const std::vector<uint32_t> &sections) {
  const uint8_t *table = image.data() + kFirmwareHeaderBytes;
  std::vector<uint32_t> out;
  for (uint32_t s : sections) {
    const FirmwareSectionEntry e = uReadFirmwareSectionEntry(table, s);
    for (uint32_t offset = 0; offset < e.length; offset += kFirmwareBlockBytes) out.push_back(e.address + offset);
  }
  return out;
}

}  // namespace zvtest
