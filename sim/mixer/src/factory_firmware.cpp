// The firmware a new mixer carries: a 96-byte section table (8 entries, padded with zero entries
// so that its length is a multiple of the 32-byte flash write unit) and three code sections of
// fixed pseudo-random content, so that every section has a distinct checksum.
#include <cstdint>
#include <iterator>
#include <vector>

#include "vorflux/wire_protocol.h"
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

  uint32_t offset = kTableBytes;
  for (size_t e = 0; e < std::size(kSections); ++e) {
    uint8_t *entry = &payload[(e + 1) * kSectionEntryBytes];
    writeLe32(entry, kSections[e].address);
    writeLe32(entry + 4, kSections[e].length);
    writeLe32(entry + 8, firmwareSectionCrc(&payload[offset], kSections[e].length));
    offset += kSections[e].length;
  }
  writeLe32(&payload[0], kSectionTableAddress);
  writeLe32(&payload[4], kTableBytes);
  writeLe32(&payload[8], firmwareSectionCrc(&payload[kSectionEntryBytes], kTableBytes - kSectionEntryBytes));
  return payload;
}

}  // namespace sim
