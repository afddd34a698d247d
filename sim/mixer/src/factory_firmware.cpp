// The firmware a new mixer carries, version 2.21 build 258: a 96-byte section table (8 entries,
// padded with zero entries so that its length is a multiple of the 32-byte flash write unit) and
// three code sections of fixed pseudo-random content, so that every section has a distinct
// checksum; section 1 begins with the identity record the boot loader reads the version from.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "vorflux/wire_protocol.h"
#include "sim/firmware_check.h"
#include "sim/flash_memory.h"

namespace sim {
namespace {

constexpr uint32_t kTableBytes = 96;
struct Section {
  uint32_t address, length;
};
constexpr Section kSections[] = {{0x8000, 0x2000}, {0x10000, 0x4000}, {0x20000, 0x1000}};

}  // namespace

std::vector<uint8_t> factoryFirmwarePayload() {
  uint32_t total = kTableBytes;
  for (const auto &s : kSections) total += s.length;
  std::vector<uint8_t> payload(total, 0);

  uint32_t seed = 0x5A560117u;
  for (uint32_t i = kTableBytes; i < total; ++i) {
    seed = seed * 1664525u + 1013904223u;
    payload[i] = static_cast<uint8_t>(seed >> 24);
  }
  writeFirmwareIdentity(&payload[kTableBytes], kFactoryFirmwareVersion);

  for (size_t e = 0; e < std::size(kSections); ++e) {
    uint8_t *entry = &payload[(e + 1) * kSectionEntryBytes];
    writeLe32(entry, kSections[e].address);
    writeLe32(entry + 4, kSections[e].length);
  }
  writeLe32(&payload[0], kSectionTableAddress);
  writeLe32(&payload[4], kTableBytes);
  sealSectionChecksums(payload);
  return payload;
}

void sealSectionChecksums(std::vector<uint8_t> &payload) {
  if (payload.size() < kSectionEntryBytes) return;
  const size_t tableBytes = std::min<size_t>(readLe32(&payload[4]), payload.size());
  if (tableBytes < kSectionEntryBytes) return;
  size_t offset = tableBytes;
  for (size_t e = 1; e < tableBytes / kSectionEntryBytes; ++e) {
    uint8_t *entry = &payload[e * kSectionEntryBytes];
    const uint32_t length = readLe32(entry + 4);
    if (readLe32(entry) == 0 || length > payload.size() - offset) break;
    writeLe32(entry + 8, firmwareSectionCrc(&payload[offset], length));
    offset += length;
  }
  writeLe32(&payload[8], firmwareSectionCrc(&payload[kSectionEntryBytes], tableBytes - kSectionEntryBytes));
}

}  // namespace sim
