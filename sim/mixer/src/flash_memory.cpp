#include "sim/flash_memory.h"

#include <algorithm>
#include <cstring>

#include "vorflux/wire_protocol.h"

namespace sim {
namespace {

constexpr size_t kMaxTableEntries = 100;

bool inFlash(uint32_t address, size_t length) {
  return address <= kFlashBytes && length <= kFlashBytes - address;
}

}  // namespace

FlashMemory::FlashMemory() : cells_(kFlashBytes, kErasedFlashByte) {
  installPayload(factoryFirmwarePayload());
  writes_ = 0;
}

bool FlashMemory::read(uint32_t address, uint8_t *out, size_t length) const {
  if (!inFlash(address, length)) return false;
  if (length == 0) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(out, cells_.data() + address, length);
  return true;
}

bool FlashMemory::write(uint32_t address, const uint8_t *data, size_t length) {
  if (!inFlash(address, length)) return false;
  if (length == 0) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(cells_.data() + address, data, length);
  ++writes_;
  return true;
}

std::vector<uint8_t> FlashMemory::bytes(uint32_t address, size_t length) const {
  std::vector<uint8_t> out(length);
  if (!read(address, out.data(), length)) out.clear();
  return out;
}

bool FlashMemory::installPayload(const std::vector<uint8_t> &payload) {
  if (payload.size() < kSectionEntryBytes) return false;
  const size_t tableBytes = std::min<size_t>(readLe32(&payload[4]), payload.size());
  // Check every section first so that a bad payload leaves flash as it was.
  struct Placement {
    uint32_t address;
    size_t offset, length;
  };
  std::vector<Placement> placements;
  size_t offset = 0;
  for (size_t e = 0; e + 1 <= tableBytes / kSectionEntryBytes; ++e) {
    const uint8_t *entry = &payload[e * kSectionEntryBytes];
    const uint32_t address = readLe32(entry), length = readLe32(entry + 4);
    if (address == 0) break;
    if (length > payload.size() - offset || !inFlash(address, length)) return false;
    placements.push_back({address, offset, length});
    offset += length;
  }
  if (placements.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &p : placements) {
    std::memcpy(cells_.data() + p.address, payload.data() + p.offset, p.length);
    ++writes_;
  }
  return true;
}

std::vector<SectionEntry> FlashMemory::sectionTable() const {
  std::vector<SectionEntry> table;
  std::lock_guard<std::mutex> lock(mutex_);
  const uint8_t *base = cells_.data() + kSectionTableAddress;
  const size_t entries = std::min<size_t>(readLe32(base + 4) / kSectionEntryBytes, kMaxTableEntries);
  for (size_t e = 0; e < entries; ++e) {
    const uint8_t *entry = base + e * kSectionEntryBytes;
    SectionEntry s{readLe32(entry), readLe32(entry + 4), readLe32(entry + 8)};
    if (s.address == 0) break;
    table.push_back(s);
  }
  return table;
}

uint64_t FlashMemory::writeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

}  // namespace sim
