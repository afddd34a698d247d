// The firmware image file: a 64-byte header (big-endian fields) followed by the payload, a run of
// sections laid end to end. Section 0 is the section table, 12-byte little-endian entries
// {flash address, length, checksum}; entry 0 describes the table itself (its checksum covers the
// table without entry 0), an entry with flash address 0 ends it. Each further section starts where
// the one before it ends. The mixer keeps its own copy of the table in flash at 0x4000.
//
// Shared by the DLL (validation and update), the image generator and the validator's fuzzer.
#pragma once

#include <stdint.h>

#include "vorflux/wire_protocol.h"

inline constexpr uint32_t kFirmwareHeaderBytes = 64;
inline constexpr uint32_t kFirmwareTableEntryBytes = 12;
inline constexpr uint32_t kFirmwareMinimumImageBytes = kFirmwareHeaderBytes + kFirmwareTableEntryBytes;  // 76
// The flash write unit: every section is written in blocks of this size.
inline constexpr uint32_t kFirmwareBlockBytes = kFlashWriteBytes;
// The mixer's table in flash, and the most of it the update reads (100 entries). An image whose
// table is larger could never be read back by a later update.
inline constexpr uint32_t kFirmwareTableFlashAddress = 0x4000;
inline constexpr uint32_t kFirmwareDeviceTableBytes = 1200;
inline constexpr uint32_t kFirmwareDeviceTableEntries = kFirmwareDeviceTableBytes / kFirmwareTableEntryBytes;
// The image the DLL carries.
inline constexpr uint32_t kEmbeddedFirmwareBytes = 308800;

// Header fields.
inline constexpr uint32_t kFirmwareTextBytes = 32;  // 31 characters and a zero byte
inline constexpr char kFirmwareTextPattern[kFirmwareTextBytes] = "Copyright 20?? Quil Corporation";
inline constexpr char kFirmwareTextWildcard = '?';
inline constexpr uint32_t kFirmwareIdentityOffset = 32;
inline constexpr uint32_t kFirmwareIdentityBytes = 7;
inline constexpr uint8_t kFirmwareFileType = 2;
// File type, then the mixer's vendor, product and device ids, big-endian.
inline constexpr uint8_t kFirmwareIdentity[kFirmwareIdentityBytes] = {
    kFirmwareFileType,
    static_cast<uint8_t>(kUsbVendorId >> 8), static_cast<uint8_t>(kUsbVendorId & 0xFF),
    static_cast<uint8_t>(kUsbProductId >> 8), static_cast<uint8_t>(kUsbProductId & 0xFF),
    static_cast<uint8_t>(kUsbDeviceId >> 8), static_cast<uint8_t>(kUsbDeviceId & 0xFF)};
inline constexpr uint32_t kFirmwareMajorOffset = 39;
inline constexpr uint32_t kFirmwareMinorOffset = 40;
inline constexpr uint32_t kFirmwarePayloadSizeOffset = 56;
inline constexpr uint32_t kFirmwarePayloadCrcOffset = 60;

// The version record that section 1 of our images begins with, which the mixer reports after it
// restarts into a complete flash: 'Q' 'Z' 'F' 'W', major, minor, build (16-bit little-endian).
inline constexpr uint8_t kFirmwareVersionMagic[4] = {'Q', 'Z', 'F', 'W'};
inline constexpr uint32_t kFirmwareVersionRecordBytes = 8;

// One entry of a section table.
struct FirmwareSectionEntry {
  uint32_t address;
  uint32_t length;
  uint32_t checksum;
};

inline FirmwareSectionEntry uReadFirmwareSectionEntry(const uint8_t *table, uint32_t index) {
  const uint8_t *e = table + index * kFirmwareTableEntryBytes;
  return FirmwareSectionEntry{readLe32(e), readLe32(e + 4), readLe32(e + 8)};
}

// Checks an image as a whole before any byte of it reaches the mixer: header text, identity,
// declared size, payload checksum, and each section's bounds, length and checksum. True when it
// is valid; then *headerSize = 64 and *payloadSize = the declared payload size. On failure one
// log line says why and the results are not written. The image is never changed.
//
// Besides the checksums, every section listed must have a length that is a non-zero multiple of
// the 32-byte write unit (the update writes whole blocks), and the table must fit the 1200 bytes
// the update reads back from the mixer.
bool uValidateFirmwareImage(const uint8_t *image, uint32_t size, uint32_t *headerSize, uint32_t *payloadSize);
