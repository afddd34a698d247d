// The DLL's message functions against the real driver on a simulated mixer served in this
// process: what they send, what they return, what they log when the I/O control fails, and the
// encodings of the replies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "control/device_messages.h"
#include "child_process.h"
#include "hostsim/kernel_host.h"
#include "temp_root.h"

namespace {

class DllMessages : public testing::Test {
 protected:
  DllMessages() {
    device = host.attach(sim::MixerVariant::normal);
    wrapper = uCreateQuilAudioDeviceInterfaceWrapper(false);
  }
  ~DllMessages() override {
    uDeleteDeviceInterfaceWrapper(wrapper);
    host.stop();
  }

  zvtest::TempRoot root;
  hostsim::KernelHost host;
  int device = 0;
  DeviceInterfaceWrapper *wrapper = nullptr;
};

TEST_F(DllMessages, ValueMessagesReturnTheDriversAndTheMixersAnswers) {
  uint32_t vendor = 0, product = 0, version = 0;
  ASSERT_TRUE(SendDeviceValue(wrapper, kDevMsgVendorId, kDevMsgGet, 0, &vendor));
  ASSERT_TRUE(SendDeviceValue(wrapper, kDevMsgProductId, kDevMsgGet, 0, &product));
  ASSERT_TRUE(SendDeviceValue(wrapper, kDevMsgDriverVersion, kDevMsgGet, 0, &version));
  EXPECT_EQ(vendor, kUsbVendorId);
  EXPECT_EQ(product, kUsbProductId);
  EXPECT_EQ(version, 0x01020000u);
  // A set carries its value in payload bytes 0-3; a null result is allowed.
  ASSERT_TRUE(SendDeviceValue(wrapper, kDevMsgBlockSamples, kDevMsgSet, 144, nullptr));
  EXPECT_TRUE(SendDeviceValue(wrapper, kDevMsgBufferExtraMs, kDevMsgSet, 1, nullptr));
}

TEST_F(DllMessages, NullPayloadSendsZerosAndNullReplyDiscardsTheReply) {
  uint8_t reply[kDeviceMessageReplyBytes];
  std::memset(reply, 0xEE, sizeof reply);
  ASSERT_TRUE(SendDeviceMessage(wrapper, kDevMsgFirmwareVersion, kDevMsgGet, nullptr, reply));
  const DeviceVersion v = uDecodeFirmwareVersionReply(reply);
  EXPECT_EQ(v.major, 2u);
  EXPECT_EQ(v.minor, 21u);
  EXPECT_EQ(v.build, 258u);
  EXPECT_EQ(reply[63], 0);  // the whole 64-byte reply is copied
  const auto received = host.mixer(device)->messages().received();
  ASSERT_FALSE(received.empty());
  for (size_t i = 5; i < 64; ++i) EXPECT_EQ(received.back().bytes[i], 0);
  EXPECT_TRUE(SendDeviceMessage(wrapper, kDevMsgUsbPortStatus, kDevMsgGet, nullptr, nullptr));
}

// The log opens with a process's first message, so the failures are sent by a fresh process
// whose root has the marker and the log folder, and no device.
TEST(FailedMessages, LeaveTheResultUntouchedAndLogTwoLinesForAValueMessage) {
  zvtest::TempRoot root;
  root.makeDir("c/temp/QuilAsioLog");
  root.writeFile("c/temp/QuilEnableDebugLog.flag", "");
  zvtest::ChildProcess peer(zvtest::siblingProgram("message_peer"), {"fail"});
  ASSERT_EQ(peer.wait(), 0);
  char name[64];
  std::snprintf(name, sizeof name, "c/temp/QuilAsioLog/QuilAsioLogDLL_%06x.log", static_cast<unsigned>(peer.pid()));
  const std::string text = root.readFile(name);
  EXPECT_NE(text.find("Zerovanta: IOCTL failed in SendDeviceMessage\r\n\r\n"
                      "Zerovanta: Error: IOCTL failed to get value 65\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Zerovanta: Error: IOCTL failed to set value 72\r\n"), std::string::npos);
  EXPECT_NE(text.find("Zerovanta: Error: IOCTL failed to reset value 72\r\n"), std::string::npos);
}

TEST_F(DllMessages, ANullWrapperFailsAtOnce) {
  uint32_t result = 7;
  EXPECT_FALSE(SendDeviceValue(nullptr, kDevMsgVendorId, kDevMsgGet, 0, &result));
  EXPECT_EQ(result, 7u);
}

struct VersionRow {
  uint32_t word;
  DeviceVersion expected;
};

TEST(MessageEncodings, DriverVersionWords) {
  const VersionRow rows[] = {{0x01020000, {1, 2, 0}}, {0x0A0B0CFF, {10, 11, 12}}, {0xFFFFFFFF, {255, 255, 255}}};
  for (const VersionRow &row : rows) {
    const DeviceVersion v = uDecodeDriverVersionWord(row.word);
    EXPECT_EQ(v.major, row.expected.major) << std::hex << row.word;
    EXPECT_EQ(v.minor, row.expected.minor) << std::hex << row.word;
    EXPECT_EQ(v.build, row.expected.build) << std::hex << row.word;
  }
}

TEST(MessageEncodings, FirmwareVersionRepliesAreBigEndianBuilds) {
  const uint8_t a[] = {0x02, 0x15, 0x00, 0x00, 0x01, 0x02};
  const uint8_t b[] = {0x01, 0x00, 0x12, 0x34, 0x56, 0x78};
  const DeviceVersion va = uDecodeFirmwareVersionReply(a);
  const DeviceVersion vb = uDecodeFirmwareVersionReply(b);
  EXPECT_EQ(va.major, 2u);
  EXPECT_EQ(va.minor, 21u);
  EXPECT_EQ(va.build, 258u);
  EXPECT_EQ(vb.build, 0x12345678u);
}

TEST(MessageEncodings, PortStatusWords) {
  struct Row {
    uint32_t word, port, otherPort;
  };
  const Row rows[] = {{0x000, 1, 0}, {0x001, 2, 0}, {0x100, 1, 2}, {0x101, 2, 1}, {0xFEFE, 1, 0}, {0x1FF, 2, 1}};
  for (const Row &row : rows) {
    const DevicePortStatus s = uDecodePortStatusWord(row.word);
    EXPECT_EQ(s.port, row.port) << std::hex << row.word;
    EXPECT_EQ(s.otherPort, row.otherPort) << std::hex << row.word;
  }
}

TEST(MessageEncodings, BufferRemainderForEachLength) {
  const uint32_t cases[][2] = {{1, 0}, {3, 0}, {4, 1}, {8, 2}, {9, 0}, {10, 1}, {50, 2}};
  for (const auto &c : cases) EXPECT_EQ(uBufferExtraMsForMillisecs(c[0]), c[1]) << c[0] << " ms";
}

}  // namespace
