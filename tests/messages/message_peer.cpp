// A client process of the device message tests and benchmarks, on the DLL's wrapper and message
// functions. Its modes:
//   midi <packets> <readyFile>   registers a MIDI data-ready event, writes readyFile, then waits
//                                until <packets> HIDI packets arrived; exit 0 when they did and
//                                every wake found a new packet
//   query <rounds> <page>        flash reads at its own page and firmware version queries; exit 0
//                                when every reply was its own
//   fail                         sends messages that fail (no device is served): exit 0 when
//                                every one returned false and left its result untouched
//   wake <rounds> <readyFile> <resultFile>
//                                waits for HIDI packets one at a time and appends the
//                                CLOCK_MONOTONIC nanoseconds of each wake-up to resultFile
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "asio/device_wrapper.h"
#include "control/device_messages.h"

namespace {

bool touch(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

HANDLE registerMidiEvent(DeviceInterfaceWrapper *wrapper) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  uint64_t value = reinterpret_cast<uintptr_t>(event);
  if (event == nullptr || !uWrappedDeviceIoControl(wrapper, kIoCtlSetupMidiEvent, &value, sizeof value, nullptr, 0))
    return nullptr;
  return event;
}

int midi(DeviceInterfaceWrapper *wrapper, uint32_t packets, const std::string &readyFile) {
  AsioInfo *info = uGetAsioInfo(wrapper);
  HANDLE event = info != nullptr ? registerMidiEvent(wrapper) : nullptr;
  if (event == nullptr) return 3;
  const uint32_t start = asioinfo::hidiWriteCount(info);
  if (!touch(readyFile)) return 4;
  while (asioinfo::hidiWriteCount(info) - start < packets) {
    if (WaitForSingleObject(event, 20000) != WAIT_OBJECT_0) return 5;  // never woken
  }
  return asioinfo::hidiWriteCount(info) - start == packets ? 0 : 6;
}

int query(DeviceInterfaceWrapper *wrapper, int rounds, uint8_t page) {
  const uint8_t firmware[] = {0x02, 0x15, 0x00, 0x00, 0x01, 0x02};
  for (int round = 0; round < rounds; ++round) {
    uint8_t payload[kDeviceMessageValueBytes] = {0x00, 0x00, page, static_cast<uint8_t>(round), 8};
    uint8_t reply[kDeviceMessageReplyBytes] = {};
    if (!SendDeviceMessage(wrapper, kDevMsgFlash, kDevMsgGet, payload, reply)) return 10;
    if (reply[2] != page || reply[3] != static_cast<uint8_t>(round)) return 11;
    if (!SendDeviceMessage(wrapper, kDevMsgFirmwareVersion, kDevMsgGet, nullptr, reply)) return 12;
    if (std::memcmp(reply, firmware, sizeof firmware) != 0) return 13;
  }
  return 0;
}

int wake(DeviceInterfaceWrapper *wrapper, int rounds, const std::string &readyFile, const std::string &resultFile) {
  AsioInfo *info = uGetAsioInfo(wrapper);
  HANDLE event = info != nullptr ? registerMidiEvent(wrapper) : nullptr;
  if (event == nullptr) return 3;
  std::FILE *out = std::fopen(resultFile.c_str(), "w");
  if (out == nullptr) return 4;
  uint32_t seen = asioinfo::hidiWriteCount(info);
  if (!touch(readyFile)) return 4;
  for (int i = 0; i < rounds;) {
    if (WaitForSingleObject(event, 20000) != WAIT_OBJECT_0) return 5;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint32_t written = asioinfo::hidiWriteCount(info);
    if (written == seen) continue;
    seen = written;
    std::fprintf(out, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(out);
    ++i;
  }
  std::fclose(out);
  return 0;
}

int fail(DeviceInterfaceWrapper *wrapper) {
  uint32_t result = 0x1234;
  if (SendDeviceValue(wrapper, kDevMsgVendorId, kDevMsgGet, 0, &result) || result != 0x1234) return 20;
  uint8_t reply[kDeviceMessageReplyBytes];
  std::memset(reply, 0xEE, sizeof reply);
  if (SendDeviceMessage(wrapper, kDevMsgFirmwareVersion, kDevMsgGet, nullptr, reply) || reply[0] != 0xEE) return 21;
  if (SendDeviceValue(wrapper, kDevMsgBlockSamples, kDevMsgSet, 96, nullptr)) return 22;
  if (SendDeviceValue(wrapper, kDevMsgBlockSamples, 5, 96, nullptr)) return 23;
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  DeviceInterfaceWrapper *wrapper = uCreateQuilAudioDeviceInterfaceWrapper(false);
  if (wrapper == nullptr) return 2;
  int result = 2;
  if (mode == "midi" && argc == 4) result = midi(wrapper, static_cast<uint32_t>(std::atoi(argv[2])), argv[3]);
  if (mode == "query" && argc == 4) result = query(wrapper, std::atoi(argv[2]), static_cast<uint8_t>(std::atoi(argv[3])));
  if (mode == "fail" && argc == 2) result = fail(wrapper);
  if (mode == "wake" && argc == 5) result = wake(wrapper, std::atoi(argv[2]), argv[3], argv[4]);
  uDeleteDeviceInterfaceWrapper(wrapper);
  return result;
}
