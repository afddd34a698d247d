// The stream command's own view of the driver, as an ASIO host's diagnostics would have it: one
// handle to the device interface for the shared status record (the driver's statistics and block
// times). It only reads.
#pragma once

#include <windows.h>

#include <cstdint>

#include "vorflux/driver_interface.h"
#include "vorflux/asio_info_access.h"

namespace zerovanta {

class StreamMonitor {
 public:
  StreamMonitor();
  ~StreamMonitor();
  bool open() const { return info_ != nullptr; }
  uint32_t stat(uint32_t word) const;
  // Interrupt time (100 ns) of the last block boundary, 0 when the record is not mapped.
  uint64_t lastBlockTime() const { return info_ != nullptr ? asioinfo::lastBlockTime(info_) : 0; }
  // Blocks in the driver's playback ring, 0 when the record is not mapped or the driver has not set it.
  uint32_t ringBlocks() const {
    return info_ != nullptr ? asioinfo::readWord(info_, offsetof(AsioInfo, ringBlocks)) : 0;
  }

 private:
  HANDLE device_ = INVALID_HANDLE_VALUE;
  AsioInfo *info_ = nullptr;
};

}  // namespace zerovanta
