// The settings values as the driver reads them, the block size they give, and the install path.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "asio/asio_block_frames.h"
#include "asio/settings_key.h"
#include "control/buffer_setting.h"
#include "temp_root.h"

namespace {

class SettingsKey : public ::testing::Test {
 protected:
  // Writes raw bytes under the chosen registry type and size, so tests can store values of the
  // wrong type or length.
  static void store(const char *name, DWORD type, const void *data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, kSettingsKeyPath, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE *>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  zvtest::TempRoot root;
};

TEST(BlockFrames, EverySettingGivesSixteenTimesItsWholeThirds) {
  for (int32_t ms = 1; ms <= 50; ++ms) {
    // Milliseconds rounded down to a multiple of 3, at least 3; at 48000 Hz each 3 ms is 48
    // frames. Example: 8 ms gives q 6 and 96 frames.
    const int32_t q = ms < 3 ? 3 : 3 * (ms / 3);
    EXPECT_EQ(uAsioBlockFramesForMillisecs(ms, 48000.0), static_cast<uint32_t>(16 * q)) << ms << " ms";
  }
  EXPECT_EQ(uAsioBlockFramesForMillisecs(8, 48000.0), 96u);
  // Zero and negative lengths fall to the smallest block, 48 frames.
  EXPECT_EQ(uAsioBlockFramesForMillisecs(0, 48000.0), 48u);
  EXPECT_EQ(uAsioBlockFramesForMillisecs(-7, 48000.0), 48u);
  EXPECT_EQ(uAsioBlockFramesForMillisecs(51, 48000.0), 768u) << "51 rounds to 51 and is cut back to 48";
  // At 44100 Hz, 3 ms still gives 48 frames, not the 132.3 frames it lasts.
  EXPECT_EQ(uAsioBlockFramesForMillisecs(3, 44100.0), 48u) << "the search starts at 45 for other rates";
}

TEST_F(SettingsKey, BufferLengthDefaultsAndClamps) {
  // With no value stored the length reads as 8 ms.
  EXPECT_EQ(uReadBufferSizeMillisecs(), 8u) << "absent";
  // Little-endian bytes: 0 clamps up to 1 and 51 down to 50; 0x80000000 reads as large and clamps
  // to 50; a 4-byte binary is taken as a number, while a 3-byte binary or a string falls back to
  // 8.
  const struct {
    const char *what;
    DWORD type;
    std::string data;
    DWORD expected;
  } cases[] = {
      {"zero", REG_DWORD, std::string("\0\0\0\0", 4), 1},
      {"51", REG_DWORD, std::string("\x33\0\0\0", 4), 50},
      {"above 2^31", REG_DWORD, std::string("\0\0\0\x80", 4), 50},
      {"4-byte binary", REG_BINARY, std::string("\x14\0\0\0", 4), 20},
      {"3-byte binary", REG_BINARY, std::string("\x14\0\0", 3), 8},
      {"string", REG_SZ, std::string("20\0", 3), 8},
  };
  for (const auto &c : cases) {
    // Each case overwrites the same value, so every read sees only that case's data.
    store("BufferSizeMillisecs", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    EXPECT_EQ(uReadBufferSizeMillisecs(), c.expected) << c.what;
    int32_t ms = -1;
    // Called with a null handle, the settings call returns 0 and the same clamped length; a null
    // output gives 1.
    EXPECT_EQ(QZ17_get_buffer_millisecs(nullptr, &ms), 0);
    EXPECT_EQ(ms, static_cast<int32_t>(c.expected)) << c.what;
  }
  EXPECT_EQ(QZ17_get_buffer_millisecs(nullptr, nullptr), 1);
}

TEST_F(SettingsKey, OtherValuesDefaultAndWriteAsStored) {
  EXPECT_TRUE(uReadIsRealTimeEnabled());
  EXPECT_EQ(uReadMidiInChannel(), 1u);
  EXPECT_EQ(uReadMidiOutChannel(), 1u);
  EXPECT_TRUE(uReadBeatClockPassThroughReceive());
  EXPECT_FALSE(uReadBeatClockPassThroughSend());
  uWriteMidiInChannel(7);
  uWriteMidiOutChannel(0);
  uWriteBeatClockPassThroughReceive(false);
  uWriteBeatClockPassThroughSend(true);
  // 70 lies above the 50 ms limit.
  uWriteBufferSizeMillisecs(70);
  EXPECT_EQ(uReadMidiInChannel(), 7u);
  EXPECT_EQ(uReadMidiOutChannel(), 0u);
  EXPECT_FALSE(uReadBeatClockPassThroughReceive());
  EXPECT_TRUE(uReadBeatClockPassThroughSend());
  EXPECT_EQ(uReadBufferSizeMillisecs(), 50u) << "stored unchecked, read back clamped";
  // Reads the raw value back to check that booleans are written as a REG_DWORD of 1.
  DWORD type = 0, value = 0, size = sizeof value;
  ASSERT_EQ(RegGetValueA(HKEY_CURRENT_USER, kSettingsKeyPath, "BeatClockPassThroughSend", RRF_RT_ANY, &type, &value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, 1u);
}

TEST_F(SettingsKey, InstallPathIsReadOnlyWhenItFitsWithItsTerminator) {
  char buffer[MAX_PATH];
  std::memset(buffer, 'x', sizeof buffer);
  // Three x's and a terminator, so any write by the read shows in the string.
  buffer[3] = '\0';
  uReadInstallPath(buffer);
  EXPECT_STREQ(buffer, "xxx") << "no key: untouched";

  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Quil\\Zerovanta", &key), ERROR_SUCCESS);
  const std::string path = "c:\\Program Files\\Quil";
  // The size counts the terminator.
  ASSERT_EQ(RegSetValueExA(key, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE *>(path.c_str()),
                           static_cast<DWORD>(path.size() + 1)),
            ERROR_SUCCESS);
  uReadInstallPath(buffer);
  EXPECT_EQ(std::string(buffer), path);

  // All 260 bytes without a terminator: appending to it would run past the buffer.
  const std::string full(MAX_PATH, 'p');
  // Exactly MAX_PATH bytes with no terminator: the read must leave the destination untouched.
  ASSERT_EQ(RegSetValueExA(key, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE *>(full.data()), MAX_PATH), ERROR_SUCCESS);
  // Zeroed, so an untouched buffer reads as the empty string.
  char empty[MAX_PATH] = {};
  uReadInstallPath(empty);
  EXPECT_STREQ(empty, "");
  // One byte longer than the buffer: also refused.
  const std::string tooLong(MAX_PATH + 1, 'p');
  ASSERT_EQ(RegSetValueExA(key, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE *>(tooLong.data()), MAX_PATH + 1),
            ERROR_SUCCESS);
  uReadInstallPath(empty);
  EXPECT_STREQ(empty, "");
  RegCloseKey(key);
}

}  // namespace
