// The asioInfo accessors against the record's published offsets: each one reads and writes
// exactly the bytes of its field, little-endian, and nothing beside them. A wrong offset here
// would make the driver and its clients talk past each other without any other symptom.
#include <gtest/gtest.h>

#include <minwindef.h>
#include <winnt.h>  // the ReadAcquire/WriteRelease and Interlocked families

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "vorflux/asio_info_access.h"

namespace {

constexpr uint8_t kFill = 0xA5;

// A record whose every byte is kFill, so that a stray write shows.
std::unique_ptr<AsioInfo> filledRecord() {
  auto info = std::make_unique<AsioInfo>();
  std::memset(info.get(), kFill, sizeof(AsioInfo));
  return info;
}

uint8_t *bytesOf(AsioInfo *info) { return reinterpret_cast<uint8_t *>(info); }

uint64_t littleEndianAt(const AsioInfo *info, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{reinterpret_cast<const uint8_t *>(info)[offset + i]} << (8 * i);
  return value;
}

void putLittleEndian(AsioInfo *info, size_t offset, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i) bytesOf(info)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

struct Field {
  const char *name;
  size_t offset;  // as published, not as computed from the struct
  size_t width;
  bool flag;  // read as true or false
  std::function<uint64_t(const AsioInfo *)> read;
  // Stores through the accessor and returns what it should have stored (some only clear or set).
  std::function<uint64_t(AsioInfo *)> write;
};

const Field kFields[] = {
    {"lastBlockTime", 1, 8, false, [](const AsioInfo *i) { return asioinfo::lastBlockTime(i); },
     [](AsioInfo *i) { asioinfo::setLastBlockTime(i, 0x0102030405060708ull); return 0x0102030405060708ull; }},
    {"clientDeadline[0]", 9, 8, false, [](const AsioInfo *i) { return asioinfo::clientDeadline(i, 0); },
     [](AsioInfo *i) { asioinfo::setClientDeadline(i, 0, 0x1122334455667788ull); return 0x1122334455667788ull; }},
    {"clientDeadline[99]", 9 + 99 * 8, 8, false, [](const AsioInfo *i) { return asioinfo::clientDeadline(i, 99); },
     [](AsioInfo *i) { asioinfo::setClientDeadline(i, 99, 0x8877665544332211ull); return 0x8877665544332211ull; }},
    {"isStreamingEnabled", 817, 4, true, [](const AsioInfo *i) -> uint64_t { return asioinfo::streamingEnabled(i); },
     [](AsioInfo *i) { asioinfo::writeWord(i, offsetof(AsioInfo, isStreamingEnabled), 1); return 1ull; }},
    {"asioBlockCount", 821, 8, false, [](const AsioInfo *i) { return asioinfo::blockCount(i); },
     [](AsioInfo *i) { asioinfo::setBlockCount(i, 0x1112131415161718ull); return 0x1112131415161718ull; }},
    {"blockMixCount[0]", 829, 4, false, [](const AsioInfo *i) -> uint64_t { return asioinfo::blockMixCount(i, 0); },
     [](AsioInfo *i) { asioinfo::clearBlockMixCount(i, 0); return 0ull; }},
    {"blockMixCount[14]", 829 + 14 * 4, 4, false,
     [](const AsioInfo *i) -> uint64_t { return asioinfo::blockMixCount(i, 14); },
     [](AsioInfo *i) { asioinfo::clearBlockMixCount(i, 14); return 0ull; }},
    {"tailRequestBytes", 889, 4, false,
     [](const AsioInfo *i) { return static_cast<uint64_t>(static_cast<uint32_t>(asioinfo::tailRequestBytes(i))); },
     [](AsioInfo *i) { asioinfo::setTailRequestBytes(i, -2); return 0xFFFFFFFEull; }},
    {"hidiWriteCount", 905, 4, false, [](const AsioInfo *i) -> uint64_t { return asioinfo::hidiWriteCount(i); },
     [](AsioInfo *i) {
       asioinfo::writeWord(i, offsetof(AsioInfo, hidiWriteCount), 0xA1B2C3D4u);
       return 0xA1B2C3D4ull;
     }},
    {"deviceGone", 122927, 1, true, [](const AsioInfo *i) -> uint64_t { return asioinfo::deviceGone(i); },
     [](AsioInfo *i) { asioinfo::setDeviceGone(i); return 1ull; }},
    {"bootDeviceValue", 122928, 1, false,
     [](const AsioInfo *i) -> uint64_t { return asioinfo::readByte(i, offsetof(AsioInfo, bootDeviceValue)); },
     [](AsioInfo *i) { asioinfo::writeByte(i, offsetof(AsioInfo, bootDeviceValue), 0x5C); return 0x5Cull; }},
};

class AsioInfoAccess : public testing::TestWithParam<Field> {};

TEST_P(AsioInfoAccess, WritesOnlyItsFieldsBytesLittleEndian) {
  const Field &f = GetParam();
  auto info = filledRecord();
  const uint64_t stored = f.write(info.get());
  EXPECT_EQ(littleEndianAt(info.get(), f.offset, f.width), stored);
  EXPECT_EQ(bytesOf(info.get())[f.offset - 1], kFill) << "byte before the field";
  EXPECT_EQ(bytesOf(info.get())[f.offset + f.width], kFill) << "byte after the field";
}

TEST_P(AsioInfoAccess, ReadsItsFieldsBytes) {
  const Field &f = GetParam();
  auto info = filledRecord();
  const uint64_t value = f.flag ? 1 : 0x0F1E2D3C4B5A6978ull >> (64 - 8 * f.width);
  putLittleEndian(info.get(), f.offset, f.width, value);
  EXPECT_EQ(f.read(info.get()), value);
  putLittleEndian(info.get(), f.offset, f.width, 0);
  EXPECT_EQ(f.read(info.get()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Fields, AsioInfoAccess, testing::ValuesIn(kFields),
                         [](const testing::TestParamInfo<Field> &info) {
                           std::string name;
                           for (const char *c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// Clients add slips while the driver takes them; the take leaves 0 and nothing added is lost.
TEST(AsioInfoAccessSlips, AddedSlipsAreTakenOnceAtTheirOffset) {
  auto info = filledRecord();
  putLittleEndian(info.get(), 809, 4, 0);
  asioinfo::addUserSlips(info.get(), 3);
  asioinfo::addUserSlips(info.get(), 4);
  EXPECT_EQ(littleEndianAt(info.get(), 809, 4), 7u);
  EXPECT_EQ(asioinfo::takeUserSlips(info.get()), 7);
  EXPECT_EQ(littleEndianAt(info.get(), 809, 4), 0u);
  EXPECT_EQ(asioinfo::takeUserSlips(info.get()), 0);
  EXPECT_EQ(bytesOf(info.get())[808], kFill);
  EXPECT_EQ(bytesOf(info.get())[813], kFill);
}

}  // namespace
