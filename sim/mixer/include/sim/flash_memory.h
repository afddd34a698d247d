// The mixer's flash: 1 MiB, erased to 0xFF, written in place (the boot loader erases as it
// writes). The firmware's section table lives at 0x4000: 12-byte little-endian entries {flash
// address, length, checksum}, entry 0 describing the table itself, an entry with address 0 ending
// it; the checksums are the raw CRC-32 register (firmwareSectionCrc). A new mixer carries the
// factory firmware laid out by that table. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sim {

inline constexpr uint32_t kFlashBytes = 0x100000;
inline constexpr uint32_t kSectionTableAddress = 0x4000;
inline constexpr uint32_t kSectionEntryBytes = 12;
inline constexpr uint8_t kErasedFlashByte = 0xFF;

struct SectionEntry {
  uint32_t address;
  uint32_t length;
  uint32_t checksum;
  bool operator==(const SectionEntry &) const = default;
};

// CRC-32 (polynomial 0x04C11DB7, register preset to all ones, bytes fed reflected) returned as the
// raw register, neither reflected nor inverted: "123456789" gives 0x9B63D02C. Section tables carry
// this value.
uint32_t firmwareSectionCrc(const uint8_t *data, size_t length);

// A firmware payload (what follows an image's 64-byte header): section 0 is the table, every
// further section follows the previous one. The factory firmware is one such payload.
std::vector<uint8_t> factoryFirmwarePayload();
// Recomputes the checksum of every section and then of the table, after a payload was changed.
void sealSectionChecksums(std::vector<uint8_t> &payload);

class FlashMemory {
 public:
  FlashMemory();

  // False (and nothing read or written) when the range leaves the flash.
  bool read(uint32_t address, uint8_t *out, size_t length) const;
  bool write(uint32_t address, const uint8_t *data, size_t length);
  std::vector<uint8_t> bytes(uint32_t address, size_t length) const;

  // Writes every section of a payload at the flash address its table gives, as a complete update
  // does. False, with flash unchanged, when the table is malformed or a section leaves the flash.
  bool installPayload(const std::vector<uint8_t> &payload);
  // The table at 0x4000, up to the entry with address 0 (or as many entries as entry 0's length
  // holds, at most 100).
  std::vector<SectionEntry> sectionTable() const;

  uint64_t writeCount() const;  // successful writes since the mixer was made

 private:
  mutable std::mutex mutex_;
  std::vector<uint8_t> cells_;
  uint64_t writes_ = 0;
};

}  // namespace sim
