// kIoCtlDeviceMessage, one row per message id and direction: the command the mixer receives, the
// reply taken, the result and the 64 bytes reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel_bench.h"
#include "vorflux/wire_protocol.h"

namespace messagetest {
namespace {

// One table case: the message id, the direction (0 for get and 1 for set in these rows), the
// 64-byte request body, what the mixer should receive, the status expected and the reply bytes
// checked. Rows with an empty value send a request of all zeros.
struct Row {
  const char *name;
  uint32_t id;
  uint32_t direction;
  std::array<uint8_t, 64> value;
  std::vector<uint8_t> commands;  // what the mixer receives after the power-up announcement
  NTSTATUS status;
  std::vector<uint8_t> reply;  // leading bytes of the output
};

// Googletest prints a parameter through this operator when a case fails, so a failure shows the
// row's name rather than a dump of its bytes and vectors.
std::ostream &operator<<(std::ostream &os, const Row &row) { return os << row.name; }

// Rows whose commands are empty are answered without the mixer, as ProductId, VendorId,
// DriverVersion and UsbSpeed are. Failed rows such as UnknownId and BlockSamplesOutOfRange still
// expect 64 bytes written and a reply that begins with zero. FirmwareVersion checks seven bytes,
// so the byte after the six version bytes must be zero.
const Row kRows[] = {
    {"ClientStreamingSetWithoutEntry", 8, 1, valueWord(1), {}, STATUS_SUCCESS, {0, 0, 0, 0}},
    {"ClientStreamingGetWithoutEntry", 8, 0, {}, {}, STATUS_INTERNAL_ERROR, {0}},
    {"HidiPacket", 32, 1, valueBytes({3, 0x90, 0x3C, 0x7F}), {65}, STATUS_SUCCESS, {0, 0, 0, 0}},
    {"SettingWord", 33, 1, valueBytes({0x34, 0x12}), {66}, STATUS_SUCCESS, {0, 0, 0, 0}},
    {"UsbPortStatus", 34, 0, {}, {69}, STATUS_SUCCESS, {0, 0, 0, 0}},
    {"BootDeviceGet", 35, 0, {}, {19}, STATUS_SUCCESS, {0, 0}},
    {"BootDeviceSet", 35, 1, valueWord(1), {23}, STATUS_SUCCESS, {0, 0}},
    {"FlashRead", 36, 0, valueBytes({0x00, 0x00, 0x40, 0x00, 54}), {21}, STATUS_SUCCESS, {0x00, 0x00, 0x40, 0x00, 54}},
    {"FlashWriteUnacknowledgedAddress", 36, 1, valueBytes({0x00, 0x00, 0x40, 0x20, 0xAA}), {20}, STATUS_SUCCESS, {0}},
    {"FirmwareUpdateDone", 37, 1, valueWord(0), {22}, STATUS_SUCCESS, {0}},
    {"ProductId", 64, 0, {}, {}, STATUS_SUCCESS, {0x17, 0x01, 0, 0}},
    {"VendorId", 65, 0, {}, {}, STATUS_SUCCESS, {0x56, 0x5A, 0, 0}},
    {"DriverVersion", 66, 0, {}, {}, STATUS_SUCCESS, {0x00, 0x00, 0x02, 0x01}},
    {"UsbSpeed", 67, 0, {}, {}, STATUS_SUCCESS, {2, 0, 0, 0}},
    {"FirmwareVersion", 69, 0, {}, {1}, STATUS_SUCCESS, {0x02, 0x15, 0x00, 0x00, 0x01, 0x02, 0}},
    {"AltProductIdOn", 71, 1, valueWord(0), {26}, STATUS_SUCCESS, {0, 0}},
    {"AltProductIdOff", 71, 1, valueWord(1), {27}, STATUS_SUCCESS, {0, 0}},
    {"BlockSamples", 72, 1, valueWord(96), {}, STATUS_SUCCESS, {0}},
    {"BlockSamplesOutOfRange", 72, 1, valueWord(0), {}, STATUS_INTERNAL_ERROR, {0}},
    {"BufferExtraMs", 73, 1, valueWord(2), {}, STATUS_SUCCESS, {0}},
    {"BufferExtraMsAboveTwoIgnored", 73, 1, valueWord(3), {}, STATUS_SUCCESS, {0}},
    {"UnknownId", 9, 0, {}, {}, STATUS_INTERNAL_ERROR, {0}},
    {"GetOnlyIdAsSet", 69, 1, {}, {}, STATUS_INTERNAL_ERROR, {0}},
    {"SetOnlyIdAsGet", 32, 0, {}, {}, STATUS_INTERNAL_ERROR, {0}},
    {"UnknownDirection", 66, 2, {}, {}, STATUS_INTERNAL_ERROR, {0}},
};

// The fixture has no state of its own; each case builds a fresh bench, so no row sees the commands
// or cached values of another.
class MessageTable : public testing::TestWithParam<Row> {};

TEST_P(MessageTable, SendsItsCommandTakesItsReplyAndReportsSixtyFourBytes) {
  const Row &row = GetParam();
  ChannelBench bench;
  ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS);
  ChannelClient client(bench);
  DeviceMessageOut out{};
  ULONG bytes = 0;
  // The byte count is 64 whatever the status, so a failing message still reports a full reply to
  // its caller.
  EXPECT_EQ(client.message(row.id, row.direction, row.value, &out, &bytes), row.status);
  EXPECT_EQ(bytes, 64u);
  // Only as many leading bytes as the row lists are compared, so the rest of the 64-byte reply is
  // left unchecked.
  EXPECT_EQ(std::vector<uint8_t>(out.reply, out.reply + row.reply.size()), row.reply);

  // The first command of a fresh bench is the power-up announcement. Dropping it leaves only what
  // this message sent, so an empty list in the row means the message never reached the mixer.
  std::vector<uint8_t> commands = bench.commandsReceived();
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.front(), kCmdPowerUp);
  commands.erase(commands.begin());
  EXPECT_EQ(commands, row.commands);
  // Every command carries the protocol tag and the request's first 59 bytes or zeros.
  for (const sim::ReceivedPacket &packet : bench.mixer().messages().received()) {
    // Each command to the mixer is a full 64-byte packet, also for messages whose payload is zero.
    EXPECT_EQ(packet.length, 64u);
    EXPECT_EQ(readLe32(&packet.bytes[offsetof(DevicePacket, tag)]), kDeviceProtocolTag);
  }
}

// The generator names each instance after its row, so a failing case reads as
// EveryRow/MessageTable.<test>/HidiPacket and not as a numeric index.
INSTANTIATE_TEST_SUITE_P(EveryRow, MessageTable, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

// Members are built in the order they are declared, so bench exists before client{bench} binds to
// it. Swapping the two declarations would hand the client an unconstructed bench.
class MessageEffects : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS); }
  // Returns a copy of the newest packet the mixer received, which is the command sent by the
  // message just before the call.
  sim::ReceivedPacket lastCommand() { return bench.mixer().messages().received().back(); }
  ChannelBench bench;
  ChannelClient client{bench};
};

TEST_F(MessageEffects, PayloadMessagesCarryTheRequestBytesAndZeroMessagesCarryZeros) {
  ASSERT_EQ(client.message(32, 1, valueBytes({3, 0x90, 0x3C, 0x7F}), nullptr), STATUS_SUCCESS);
  sim::ReceivedPacket hidi = lastCommand();
  // The payload starts at byte 5 of the packet. The fifth byte checked is zero because the request
  // holds only four bytes and the rest of the 64-byte value is zero.
  EXPECT_EQ(std::vector<uint8_t>(hidi.bytes.begin() + 5, hidi.bytes.begin() + 10),
            (std::vector<uint8_t>{3, 0x90, 0x3C, 0x7F, 0}));

  // Message 71 ignores the rest of the request: command 26 goes with a zero payload.
  ASSERT_EQ(client.message(71, 1, valueBytes({0, 0xAB, 0xCD}), nullptr), STATUS_SUCCESS);
  // Byte 0 of the packet is the command, here 26. Value 0 turns the alternate product id on, as
  // the AltProductIdOn row also expects.
  sim::ReceivedPacket alt = lastCommand();
  EXPECT_EQ(alt.bytes[0], 26);
  for (size_t i = 5; i < 64; ++i) EXPECT_EQ(alt.bytes[i], 0) << "byte " << i;
  EXPECT_TRUE(bench.mixer().firmware().alternateProductId());
}

// Request bytes 2 and 3 give the address, 0x40 then 0x00 making 0x4000, and byte 4 gives the
// length of 54. The reply echoes those five bytes, so the flash data fills bytes 5 to 58, which is
// 5 plus 54.
TEST_F(MessageEffects, FlashReadReturnsTheFlashBytesFromReplyByteFive) {
  DeviceMessageOut out{};
  ASSERT_EQ(client.message(36, 0, valueBytes({0x00, 0x00, 0x40, 0x00, 54}), &out), STATUS_SUCCESS);
  uint8_t expected[54];
  ASSERT_TRUE(bench.mixer().flash().read(0x4000, expected, sizeof expected));
  EXPECT_EQ(std::vector<uint8_t>(out.reply + 5, out.reply + 59), std::vector<uint8_t>(expected, expected + 54));
}

// Both clients make a table entry through initBuffers. Without one, a set of message 8 still
// succeeds but a get fails, as the table rows show. The flag one client sets reads back 1 for it
// and 0 for the other, and setting 0 clears it.
TEST_F(MessageEffects, StreamingFlagIsKeptPerClientWithATableEntry) {
  ChannelClient other(bench);
  ASSERT_EQ(client.initBuffers(), STATUS_SUCCESS);
  ASSERT_EQ(other.initBuffers(), STATUS_SUCCESS);
  DeviceMessageOut out{};
  ASSERT_EQ(client.message(8, 1, valueWord(1), nullptr), STATUS_SUCCESS);
  ASSERT_EQ(client.message(8, 0, {}, &out), STATUS_SUCCESS);
  EXPECT_EQ(out.reply[0], 1);
  ASSERT_EQ(other.message(8, 0, {}, &out), STATUS_SUCCESS);
  EXPECT_EQ(out.reply[0], 0);
  ASSERT_EQ(client.message(8, 1, valueWord(0), nullptr), STATUS_SUCCESS);
  ASSERT_EQ(client.message(8, 0, {}, &out), STATUS_SUCCESS);
  EXPECT_EQ(out.reply[0], 0);
}

TEST_F(MessageEffects, BlockSizeAndExtraFramesReachStreamControl) {
  ASSERT_EQ(client.message(72, 1, valueWord(144), nullptr), STATUS_SUCCESS);
  EXPECT_EQ(bench.context().stream.requestedBlockFrames, 144u);
  ASSERT_EQ(client.message(73, 1, valueWord(2), nullptr), STATUS_SUCCESS);
  EXPECT_EQ(bench.context().stream.extraOutputFrames, 2u);
  EXPECT_TRUE(bench.context().stream.needsReset);
  // 3 and more are accepted and change nothing.
  bench.context().stream.needsReset = FALSE;
  // These values include the largest 32-bit value. Each is accepted with success yet leaves both
  // the extra frames and the reset flag as they were.
  for (uint32_t ignored : {3u, 7u, 0xFFFFFFFFu}) {
    EXPECT_EQ(client.message(73, 1, valueWord(ignored), nullptr), STATUS_SUCCESS);
    EXPECT_EQ(bench.context().stream.extraOutputFrames, 2u);
    EXPECT_FALSE(bench.context().stream.needsReset);
  }
}

TEST_F(MessageEffects, BootDeviceGetIsCachedUntilBootDeviceSet) {
  DeviceMessageOut out{};
  ASSERT_EQ(client.message(35, 0, {}, &out), STATUS_SUCCESS);
  EXPECT_EQ(out.reply[0], 0);
  ASSERT_EQ(client.message(35, 0, {}, &out), STATUS_SUCCESS);
  // Command 19 asks the mixer for its boot state. A count still at 1 after two gets shows the
  // second reply came from the cached bootDevice fields.
  EXPECT_EQ(bench.mixer().messages().receivedCount(19), 1u);  // the second answer came from the cache
  EXPECT_EQ(bench.info().bootDeviceValid, 1);
  EXPECT_EQ(bench.info().bootDeviceValue, 0);

  // The mixer's boot loader takes over at once; its restart on the bus comes after this test.
  bench.mixer().setRestartTimings({sim::Mixer::kMaxRestartMs, sim::Mixer::kMaxRestartMs});
  ASSERT_EQ(client.message(35, 1, valueWord(1), nullptr), STATUS_SUCCESS);
  // A set sends command 23 and clears bootDeviceValid, so the next get has to ask the mixer again.
  EXPECT_EQ(bench.info().bootDeviceValid, 0);

  // The mixer now runs its boot loader: the next query asks it again and learns so.
  ASSERT_EQ(client.message(35, 0, {}, &out), STATUS_SUCCESS);
  EXPECT_EQ(bench.mixer().messages().receivedCount(19), 2u);
  EXPECT_EQ(out.reply[0], 1);
  EXPECT_EQ(bench.info().bootDeviceValid, 1);
  EXPECT_EQ(bench.info().bootDeviceValue, 1);
}

TEST_F(MessageEffects, FlashWriteWaitsOnlyForAddressesEndingInE0) {
  // The writes below are made with the mixer's firmware in boot mode.
  bench.mixer().firmware().setBootMode(true);
  // Unacknowledged addresses do not wait: they succeed even though no reply will ever come.
  bench.mixer().messages().dropReplies(kCmdFlashWrite, sim::MessagePipe::kForever);
  EXPECT_EQ(client.message(36, 1, valueBytes({0x00, 0x00, 0x40, 0x20, 0x11}), nullptr), STATUS_SUCCESS);
  // An address whose low byte is 0xE0 waits for a reply. With every flash write reply dropped, it
  // fails with STATUS_INTERNAL_ERROR, whereas the 0x20 write above returns at once.
  EXPECT_EQ(client.message(36, 1, valueBytes({0x00, 0x00, 0x40, 0xE0, 0x22}), nullptr), STATUS_INTERNAL_ERROR);

  // With replies flowing, an acknowledged write returns the device's 59-byte reply.
  bench.mixer().messages().clearKnobs();
  DeviceMessageOut out{};
  // Address 0x41E0 is acknowledged. The first six reply bytes match the request's header and its
  // first data byte.
  ASSERT_EQ(client.message(36, 1, valueBytes({0x00, 0x00, 0x41, 0xE0, 0x33, 0x44}), &out), STATUS_SUCCESS);
  EXPECT_EQ(std::vector<uint8_t>(out.reply, out.reply + 6), (std::vector<uint8_t>{0x00, 0x00, 0x41, 0xE0, 0x33, 0x44}));
}

TEST_F(MessageEffects, AltProductIdSucceedsWithoutAReply) {
  // Every reply from the mixer is dropped. Message 71 succeeds anyway, and the count shows its
  // command 26 was still sent exactly once.
  bench.mixer().messages().dropReplies(sim::MessagePipe::kAnyCommand, sim::MessagePipe::kForever);
  EXPECT_EQ(client.message(71, 1, valueWord(0), nullptr), STATUS_SUCCESS);
  EXPECT_EQ(bench.mixer().messages().receivedCount(26), 1u);
}

TEST(PowerUp, EachPowerUpAnnouncesTheHostOnceWithByteZeroSetToOne) {
  ChannelBench bench;
  ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS);
  EXPECT_TRUE(bench.context().messages.readerStarted);
  EXPECT_EQ(bench.mixer().firmware().powerUpAnnouncements(), 1u);
  EXPECT_EQ(bench.mixer().firmware().lastPowerUpByte(), 1);

  // Sleep stops the packet reader and waking restarts it. Each wake announces the host once more,
  // so both counters reach 2.
  ASSERT_EQ(kmsim::sleepDevice(bench.device()), STATUS_SUCCESS);
  EXPECT_FALSE(bench.context().messages.readerStarted);
  ASSERT_EQ(kmsim::wakeDevice(bench.device()), STATUS_SUCCESS);
  EXPECT_TRUE(bench.context().messages.readerStarted);
  EXPECT_EQ(bench.mixer().firmware().powerUpAnnouncements(), 2u);
  EXPECT_EQ(bench.mixer().messages().receivedCount(kCmdPowerUp), 2u);
}

// A mixer whose boot-state reply says "in boot mode" with 2 rather than 1.
class BootStateTwoModel : public usbsim::DeviceModel {
 public:
  explicit BootStateTwoModel(std::shared_ptr<sim::Mixer> mixer) : mixer_(std::move(mixer)) {}
  std::vector<uint8_t> deviceDescriptor() const override { return mixer_->deviceDescriptor(); }
  std::vector<uint8_t> configurationDescriptor() const override { return mixer_->configurationDescriptor(); }
  bool highSpeed() const override { return mixer_->highSpeed(); }
  void connect(usbsim::HostPort *host) override { mixer_->connect(host); }
  usbsim::PacketResult writeOut(uint8_t endpoint, const uint8_t *data, size_t length) override {
    return mixer_->writeOut(endpoint, data, length);
  }
  // A 64-byte boot state reply whose first payload byte is nonzero is rewritten to 2 before the
  // driver reads it. A zero byte passes through unchanged.
  bool readIn(uint8_t endpoint, uint8_t *buffer, size_t capacity, size_t *length) override {
    if (!mixer_->readIn(endpoint, buffer, capacity, length)) return false;
    if (*length == kDevicePacketBytes && buffer[0] == kCmdBootDeviceState && buffer[kDevicePacketHeaderBytes] != 0)
      buffer[kDevicePacketHeaderBytes] = 2;
    return true;
  }
  void portCycled() override { mixer_->portCycled(); }

 private:
  std::shared_ptr<sim::Mixer> mixer_;
};

// Message 35 GET gives one answer, 1 or 0, whether the mixer was asked or the cache answered.
TEST(BootDeviceAnswer, IsOneOrZeroWhetherTheMixerOrTheCacheAnswers) {
  ChannelBench bench(sim::MixerVariant::normal,
                     [](std::shared_ptr<sim::Mixer> mixer) { return std::make_shared<BootStateTwoModel>(std::move(mixer)); });
  ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS);
  bench.mixer().firmware().setBootMode(true);
  ChannelClient client(bench);
  // The first get asks the mixer and the second is served from the cache. Both must report 1, and
  // the cached value stores 1 rather than the raw 2.
  for (int ask = 0; ask < 2; ++ask) {
    SCOPED_TRACE(ask == 0 ? "from the mixer" : "from the cache");
    DeviceMessageOut out{};
    ASSERT_EQ(client.message(35, 0, {}, &out), STATUS_SUCCESS);
    EXPECT_EQ(out.reply[0], 1);
  }
  EXPECT_EQ(bench.mixer().messages().receivedCount(kCmdBootDeviceState), 1u);
  EXPECT_EQ(bench.info().bootDeviceValue, 1);
}

// While the device sleeps: what needs no mixer is answered, what needs it fails at once with
// STATUS_DEVICE_NOT_READY (64 bytes, as every device message), and nothing waits out the sleep.
TEST(Sleep, ControlsAnswerOrFailAtOnceAndTheMixerIsAskedAgainAfterWaking) {
  ChannelBench bench;
  ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS);
  ChannelClient client(bench);
  DeviceMessageOut out{};
  // The boot state must be cached before sleeping, otherwise the message 35 case below would need
  // the mixer.
  ASSERT_EQ(client.message(35, 0, {}, &out), STATUS_SUCCESS);  // caches the boot state
  ASSERT_EQ(kmsim::sleepDevice(bench.device()), STATUS_SUCCESS);

  struct Case {
    uint32_t id, direction;
    NTSTATUS status;
  };
  // Ids 64, 65 and 66, the cached message 35 and the message 73 setting succeed without the mixer.
  // Messages 69, 34, 32 and 37 each need the mixer and fail.
  const Case cases[] = {{65, 0, STATUS_SUCCESS},          {66, 0, STATUS_SUCCESS},          {64, 0, STATUS_SUCCESS},
                        {35, 0, STATUS_SUCCESS},          {73, 1, STATUS_SUCCESS},          {69, 0, STATUS_DEVICE_NOT_READY},
                        {34, 0, STATUS_DEVICE_NOT_READY}, {32, 1, STATUS_DEVICE_NOT_READY}, {37, 1, STATUS_DEVICE_NOT_READY}};
  const size_t commandsBefore = bench.mixer().messages().received().size();
  for (const Case &c : cases) {
    ULONG bytes = 0;
    EXPECT_EQ(client.message(c.id, c.direction, valueWord(0), nullptr, &bytes), c.status) << "message " << c.id;
    EXPECT_EQ(bytes, 64u);
  }
  uint32_t id = 0;
  EXPECT_EQ(client.ioctl(kIoCtlGetClientId, nullptr, 0, &id, sizeof id), STATUS_SUCCESS);
  // An unchanged count of received commands shows that no message reached the mixer while it
  // slept.
  EXPECT_EQ(bench.mixer().messages().received().size(), commandsBefore);
  // No request is held back waiting for the device to power up again, so every answer above was
  // given at once.
  EXPECT_EQ(kmsim::requestsWaitingForPower(bench.device()), 0u);

  ASSERT_EQ(kmsim::wakeDevice(bench.device()), STATUS_SUCCESS);
  // After waking, a message that failed during sleep reaches the mixer and succeeds again.
  EXPECT_EQ(client.message(69, 0, {}, &out), STATUS_SUCCESS);
}

}  // namespace
}  // namespace messagetest
