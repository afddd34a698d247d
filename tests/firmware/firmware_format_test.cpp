// The firmware image format on its own: the checksum routine, the validator with each of its
// refusals and the message that says why, and the images our generator made for the build.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "control/firmware_crc.h"
#include "control/firmware_image.h"
#include "image_builder.h"
#include "last_log_line.h"
#include "sim/flash_memory.h"
#include "zerovanta_firmware.h"

namespace {

using Image = std::vector<uint8_t>;

const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Outputs are preset to 0xAAAA so the check can tell whether the validator wrote them. On failure
// the header must still hold the preset, and payloadSize receives the untouched preset as well.
bool validate(const Image &image, uint32_t *payloadSize = nullptr) {
  uint32_t header = 0xAAAA, payload = 0xAAAA;
  const bool ok = uValidateFirmwareImage(image.data(), static_cast<uint32_t>(image.size()), &header, &payload);
  EXPECT_EQ(header, ok ? 64u : 0xAAAAu) << "results are written on success only";
  if (payloadSize != nullptr) *payloadSize = payload;
  return ok;
}

// Table + two small sections: 64 + 32 + 64 + 32 bytes.
Image smallImage() {
  FirmwareImagePlan plan;
  plan.major = 2;
  plan.minor = 21;
  plan.sections.push_back({0x8000, Image(64, 0x11)});
  plan.sections.push_back({0x9000, Image(32, 0x22)});
  return buildFirmwareImage(plan);
}

// The section table starts right after the fixed header.
uint8_t *tableOf(Image &image) { return image.data() + kFirmwareHeaderBytes; }

Image readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file yields an empty image, which then fails the size assertions.
  return Image(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FirmwareCrc, GivesTheStandardValueFinalisedAndTheRawRegisterOtherwise) {
  EXPECT_EQ(uFirmwareCrc(kDigits, 9, true), 0xCBF43926u);
  EXPECT_EQ(uFirmwareCrc(kDigits, 9, false), 0x9B63D02Cu);
  // With no data the raw register keeps its all-ones start value, and the finalised form is 0.
  EXPECT_EQ(uFirmwareCrc(nullptr, 0, false), 0xFFFFFFFFu);
  EXPECT_EQ(uFirmwareCrc(nullptr, 0, true), 0u);
}

TEST(FirmwareCrc, SectionChecksumsAgreeWithTheMixersOwnRoutine) {
  Image data(4099);
  uint32_t seed = 7;
  // A fixed seed makes the bytes the same on every run; each byte is bits 16 to 23 of the
  // generator's state.
  for (auto &b : data) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  // Covers empty input, one byte, a length that is not a multiple of 32, and the odd full length.
  for (size_t length : {size_t{0}, size_t{1}, size_t{31}, size_t{4099}})
    EXPECT_EQ(uFirmwareCrc(data.data(), static_cast<uint32_t>(length), false), sim::firmwareSectionCrc(data.data(), length));
}

TEST(FirmwareImageValidation, AcceptsTheSmallestImageAndAnyYear) {
  // 76 bytes: a one-entry table whose flash address is 0 ends at once.
  Image image = smallImage();
  // 76 = 64 header bytes + one 12-byte entry. Zeroing the entry and setting the table length to 12
  // leaves a payload of only the table, hence 12 below.
  image.resize(76);
  std::memset(tableOf(image), 0, 12);
  writeLe32(tableOf(image) + 4, 12);
  resealFirmwareImage(image);
  uint32_t payload = 0;
  EXPECT_TRUE(validate(image, &payload));
  EXPECT_EQ(payload, 12u);

  Image other = smallImage();
  // Header bytes 12 and 13 are overwritten without any reseal, so the validator must not compare
  // them.
  other[12] = 0xFF;
  other[13] = 0x00;
  EXPECT_TRUE(validate(other, &payload));
  // 64 table bytes plus the 64- and 32-byte sections; the whole image is therefore 224 bytes.
  EXPECT_EQ(payload, 64u + 64u + 32u);
}

TEST(FirmwareImageValidation, StoresThePayloadChecksumBigEndian) {
  Image image = smallImage();
  // The payload checksum covers everything after the 64-byte header and is finalised.
  const uint32_t crc = uFirmwareCrc(image.data() + 64, static_cast<uint32_t>(image.size() - 64), true);
  EXPECT_EQ(image[60], crc >> 24);
  EXPECT_EQ(image[63], crc & 0xFF);
}

TEST(FirmwareImageValidation, TheTablesEntryZeroIsNotCoveredAndANullEntryEndsTheTable) {
  // Four entries, the last null; bytes after it are not looked at as entries (they may hold
  // anything), though the table's checksum covers them.
  FirmwareImagePlan plan;
  plan.sections = {{0x8000, Image(32, 1)}, {0x9000, Image(64, 2)}};
  Image image = buildFirmwareImage(plan);
  ASSERT_EQ(readLe32(tableOf(image) + 4), 64u);  // 4 entries, padded to 64 bytes
  // Rewrites the same length, so only the bytes set below differ from the built table.
  writeLe32(tableOf(image) + 4, 64);
  std::memset(tableOf(image) + 48, 0x5A, 12);  // past the null entry at index 3
  // Section 0 is the table itself; resealing it makes the table's checksum cover the 0x5A filler.
  resealFirmwareSection(image, 0);
  EXPECT_TRUE(validate(image));
  // Changing entry 0's own bytes leaves the table's checksum right.
  writeLe32(tableOf(image), 0x4100);
  // resealFirmwareImage leaves section checksums alone, as the section-checksum case below shows.
  // Passing here therefore means entry 0 lies outside the table's checksum.
  resealFirmwareImage(image);
  EXPECT_TRUE(validate(image));
}

// The name labels failures. spoil breaks a valid image, and message is the expected last log line,
// or null to skip that check.
struct BadImage {
  const char *name;
  std::function<void(Image &)> spoil;
  const char *message;
};

TEST(FirmwareImageValidation, RefusesEachFaultWithItsMessage) {
  const BadImage cases[] = {
      {"short", [](Image &i) { i.resize(75); }, "Firmware load failed -- obvious error, firmare image smaller than or eq to "
                                                 "header size plus table section size"},
      {"text", [](Image &i) { i[0] = 'c'; }, "Firmware load failed -- mismatch on copyright string"},
      {"text terminator", [](Image &i) { i[31] = '!'; }, "Firmware load failed -- mismatch on copyright string"},
      {"file type", [](Image &i) { i[32] = 3; }, "Firmware load failed -- mismatch on file type or USB VID/PID/DID"},
      {"vendor", [](Image &i) { i[34] ^= 1; }, "Firmware load failed -- mismatch on file type or USB VID/PID/DID"},
      {"device id", [](Image &i) { i[38] ^= 1; }, "Firmware load failed -- mismatch on file type or USB VID/PID/DID"},
      {"size mismatch",
       [](Image &i) {
         i.resize(i.size() - 32);
         // From 224 bytes down to 192, so 128 payload bytes are found. Meanwhile 192 - 64 + 32 =
         // 160 is written big-endian at offset 56, giving the two numbers in the message.
         writeBe32(&i[56], static_cast<uint32_t>(i.size() - 64 + 32));
       },
       "Firmware load failed -- data payload declared size of 160 mismatches to discovered size of 128"},
      {"payload checksum", [](Image &i) { i.back() ^= 0x80; }, "Firmware load failed -- mismatch on checksum"},
      {"table beyond payload",
       [](Image &i) {
         // One byte more than the 160-byte payload, so the table cannot fit.
         writeLe32(&i[64 + 4], 161);
         resealFirmwareImage(i);
       },
       "Firmware load failed -- not enough space for table"},
      {"table too large for the mixer",
       [](Image &i) {
         // The image grows so the payload can hold a 1216-byte table, so only the 1200-byte limit
         // refuses it.
         i.resize(64 + 1216, 0);
         writeLe32(&i[64 + 4], 1216);
         resealFirmwareImage(i);
       },
       "Firmware load failed -- section table of 1216 bytes exceeds 1200"},
      {"section past the payload",
       [](Image &i) {
         // Entries are 12 bytes, so offset 24 is entry 2 and +4 is its length. Doubling the
         // 32-byte section makes it run past the payload, and resealing the table keeps that check
         // from firing first.
         writeLe32(&i[64 + 24 + 4], 64);
         resealFirmwareSection(i, 0);
       },
       "Firmware load failed -- length exceeds available"},
      {"section length wraps around",
       [](Image &i) {
         // A length near 2^32 would wrap a 32-bit end address. It is still a multiple of 32, so
         // only the length-versus-available check can catch it.
         writeLe32(&i[64 + 24 + 4], 0xFFFFFFE0u);
         resealFirmwareSection(i, 0);
       },
       "Firmware load failed -- length exceeds available"},
      {"section checksum",
       [](Image &i) {
         // Offset 192 = header 64 + table 64 + section 1's 64 bytes. The message is null because
         // the next test checks its text.
         i[64 + 64 + 64] ^= 1;  // a byte of section 2
         resealFirmwareImage(i);
       },
       nullptr},
      {"table checksum",
       [](Image &i) {
         // The table checksum spans the padding after the entries, so any byte there counts.
         i[64 + 50] ^= 1;  // padding of the table
         resealFirmwareImage(i);
       },
       nullptr},
      {"length not a multiple of 32",
       [](Image &i) {
         // 64 + 32 becomes 48 + 48, keeping the total layout unchanged. Both sections are
         // resealed, so only the multiple-of-32 rule is left to fail, and index 1 is reported
         // first.
         writeLe32(&i[64 + 12 + 4], 48);  // section 1 shorter, section 2 longer
         writeLe32(&i[64 + 24 + 4], 48);
         resealFirmwareSection(i, 1);
         resealFirmwareSection(i, 2);
       },
       "Firmware load failed -- length 48 of section index 1 is not a non-zero multiple of 32"},
      {"zero-length section",
       [](Image &i) {
         writeLe32(&i[64 + 24 + 4], 0);
         resealFirmwareSection(i, 0);
       },
       "Firmware load failed -- length 0 of section index 2 is not a non-zero multiple of 32"},
  };
  // Each case starts from a fresh valid image, so one spoil never carries into the next.
  for (const BadImage &c : cases) {
    Image image = smallImage();
    ASSERT_TRUE(validate(image));
    c.spoil(image);
    // The copy is taken after spoiling, so the comparison shows that validation itself writes
    // nothing into the image.
    const Image before = image;
    EXPECT_FALSE(validate(image)) << c.name;
    EXPECT_EQ(image, before) << c.name << ": the image is never changed";
    if (c.message != nullptr) {
      EXPECT_STREQ(lastFirmwareLogLine(), c.message) << c.name;
    }
  }
}

TEST(FirmwareImageValidation, NamesTheSectionAndBothChecksumsOnAMismatch) {
  Image image = smallImage();
  // Entry 2 sits at table offset 24, and its stored checksum is at +8.
  const uint32_t stored = readLe32(tableOf(image) + 24 + 8);
  image[64 + 64 + 64] ^= 1;
  resealFirmwareImage(image);
  // Section checksums use the raw, unfinalised register, as the mixer-routine test above requires.
  const uint32_t computed = uFirmwareCrc(image.data() + 64 + 64 + 64, 32, false);
  EXPECT_FALSE(validate(image));
  char expected[160];
  std::snprintf(expected, sizeof expected,
                "Firmware load failed -- sub-section checksum mismatch on section index: 2, static CRC %08x, calc CRC %08x",
                stored, computed);
  EXPECT_STREQ(lastFirmwareLogLine(), expected);
}

TEST(FirmwareImageValidation, RefusesNullPointersWithoutReadingAnything) {
  Image image = smallImage();
  uint32_t header = 0, payload = 0;
  // Only the last log line is checked, so it is the third call's message; the first two need only
  // return false.
  EXPECT_FALSE(uValidateFirmwareImage(image.data(), static_cast<uint32_t>(image.size()), nullptr, &payload));
  EXPECT_FALSE(uValidateFirmwareImage(image.data(), static_cast<uint32_t>(image.size()), &header, nullptr));
  EXPECT_FALSE(uValidateFirmwareImage(nullptr, 1000, &header, &payload));
  EXPECT_STREQ(lastFirmwareLogLine(), "Firmware load failed -- programmer error, pointer(s) not properly provided");
}

// ---- the images the build generated ----

Image generated(const char *name) { return readFile(std::string(ZV_FIRMWARE_DIR) + "/" + name); }

TEST(GeneratedFirmware, BothImagesAreValidAndOfTheSizeTheDllCarries) {
  for (const char *name : {"zerovanta-2.21.bin", "zerovanta-2.20.bin"}) {
    const Image image = generated(name);
    ASSERT_EQ(image.size(), kEmbeddedFirmwareBytes) << name;
    EXPECT_TRUE(validate(image)) << name << ": " << lastFirmwareLogLine();
  }
}

TEST(GeneratedFirmware, SectionOneCarriesTheVersionTheMixerReports) {
  struct Expected {
    const char *name;
    uint8_t minor;
    uint16_t build;
  };
  for (const Expected &e : {Expected{"zerovanta-2.21.bin", 21, 258}, Expected{"zerovanta-2.20.bin", 20, 250}}) {
    const Image image = generated(e.name);
    ASSERT_EQ(image.size(), kEmbeddedFirmwareBytes);
    // The header's version bytes are at 39 (major) and 40 (minor).
    EXPECT_EQ(image[39], 2);
    EXPECT_EQ(image[40], e.minor);
    const uint8_t *table = image.data() + 64;
    // Entry 0's length is the table length, so section 1 starts right after the table; entry 1's
    // address is at table offset 12.
    const uint8_t *section1 = table + readLe32(table + 4);
    EXPECT_EQ(readLe32(table + 12), 0x8000u) << "section 1 is the identity section";
    EXPECT_EQ(std::memcmp(section1, kFirmwareVersionMagic, 4), 0);
    EXPECT_EQ(section1[4], 2);
    EXPECT_EQ(section1[5], e.minor);
    // The identity section holds the magic, then major, minor and a little-endian build number in
    // bytes 4 to 7.
    EXPECT_EQ(readLe16(section1 + 6), e.build);
  }
}

TEST(GeneratedFirmware, TheOlderImageDiffersInSectionsOneAndThreeOnly) {
  const Image current = generated("zerovanta-2.21.bin"), older = generated("zerovanta-2.20.bin");
  ASSERT_EQ(current.size(), older.size());
  const uint8_t *a = current.data() + 64, *b = older.data() + 64;
  std::vector<uint32_t> differing;
  // Walks from entry 1 up to table length / 12 entries, stopping at the first entry whose address
  // is 0.
  for (uint32_t i = 1; i < readLe32(a + 4) / 12 && readLe32(a + i * 12) != 0; ++i) {
    const FirmwareSectionEntry x = uReadFirmwareSectionEntry(a, i), y = uReadFirmwareSectionEntry(b, i);
    EXPECT_EQ(x.address, y.address);
    EXPECT_EQ(x.length, y.length);
    EXPECT_EQ(x.length % 32, 0u);
    // Every section fits in flash and stays clear of the 1200 bytes starting at 0x4000.
    EXPECT_TRUE(x.address + x.length <= sim::kFlashBytes && (x.address >= 0x4000 + 1200 || x.address + x.length <= 0x4000));
    if (x.checksum != y.checksum) differing.push_back(i);
  }
  // Only sections 1 and 3 have different checksums, matching the blocks the update tests expect to
  // be written.
  EXPECT_EQ(differing, (std::vector<uint32_t>{1, 3}));
}

TEST(GeneratedFirmware, TheGeneratorMakesTheSameImageEveryTime) {
  // Rebuilding from the plan must match the file byte for byte.
  EXPECT_EQ(buildFirmwareImage(zerovantaFirmwarePlan(kZerovantaFirmwareCurrent)), generated("zerovanta-2.21.bin"));
}

}  // namespace
