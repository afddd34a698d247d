// The stream command's own view of the driver, as an ASIO host's diagnostics would have it: one
// handle to the device interface for the shared status record (the driver's statistics and block
// times). It only reads. After the mixer was unplugged and plugged in again, follow() moves it to
// the new device: the old record stays mapped but no longer changes.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "vorflux/driver_interface.h"
#include "vorflux/asio_info_access.h"

namespace zerovanta {

class StreamMonitor {
 public:
  StreamMonitor();
  ~StreamMonitor();
  bool open() const { return info_.load() != nullptr; }
  // Opens the first present device again when there is no record or the record's device is gone.
  // The record it replaces is unmapped: call it only while no driver callback can read it.
  void follow();
  uint32_t stat(uint32_t word) const;
  // Interrupt time (100 ns) of the last block boundary, 0 when the record is not mapped.
  uint64_t lastBlockTime() const {
    const AsioInfo *info = info_.load();
    return info != nullptr ? asioinfo::lastBlockTime(info) : 0;
  }
  // Blocks in the driver's playback ring, 0 when the record is not mapped or the driver has not set it.
  uint32_t ringBlocks() const {
    const AsioInfo *info = info_.load();
    return info != nullptr ? asioinfo::readWord(info, offsetof(AsioInfo, ringBlocks)) : 0;
  }

 private:
  HANDLE device_ = INVALID_HANDLE_VALUE;
  // Read by the callbacks on the driver's streaming thread, replaced by follow().
  std::atomic<AsioInfo *> info_{nullptr};
};

}  // namespace zerovanta
