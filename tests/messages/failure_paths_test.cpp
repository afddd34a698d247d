// When commands cannot reach the mixer: a device in reduced mode writes nothing, a vanished device
// is marked gone, a pipe the stack refuses makes the driver cycle the device's port, and a message
// whose command was not written fails, with or without a reply to wait for.
#include <gtest/gtest.h>

#include "channel_bench.h"

namespace messagetest {
namespace {

TEST(ReducedMode, MessagesThatNeedTheDeviceFailWithoutWritingAndLocalOnesAnswer) {
  ChannelBench bench(sim::MixerVariant::singleInterface);
  ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS);
  ASSERT_TRUE(bench.context().usb.reducedMode);
  EXPECT_FALSE(bench.context().messages.readerStarted);
  ChannelClient client(bench);
  struct Case {
    uint32_t id, direction;
    NTSTATUS status;
  };
  const Case cases[] = {{69, 0, STATUS_INTERNAL_ERROR}, {34, 0, STATUS_INTERNAL_ERROR}, {35, 0, STATUS_INTERNAL_ERROR},
                        {35, 1, STATUS_INTERNAL_ERROR}, {32, 1, STATUS_INTERNAL_ERROR}, {36, 1, STATUS_INTERNAL_ERROR},
                        {37, 1, STATUS_INTERNAL_ERROR}, {71, 1, STATUS_INTERNAL_ERROR}, {65, 0, STATUS_SUCCESS},
                        {66, 0, STATUS_SUCCESS},        {73, 1, STATUS_SUCCESS}};
  for (const Case &c : cases) {
    ULONG bytes = 0;
    EXPECT_EQ(client.message(c.id, c.direction, valueWord(1), nullptr, &bytes), c.status) << "message " << c.id;
    EXPECT_EQ(bytes, 64u);
  }
  EXPECT_TRUE(bench.mixer().messages().received().empty());
}

TEST(VanishedDevice, AWriteThatFindsTheDeviceGoneMarksItGoneAndTheMessageFails) {
  ChannelBench bench;
  ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS);
  ChannelClient client(bench);
  bench.mixer().unplug();
  EXPECT_EQ(client.message(69, 0, {}, nullptr), STATUS_INTERNAL_ERROR);
  EXPECT_EQ(bench.info().deviceGone, 1);
  // Later searches end at once rather than wait for a device that is not there.
  EXPECT_EQ(client.message(34, 0, {}, nullptr), STATUS_INTERNAL_ERROR);
}

// The mixer behind a cable whose stack refuses the next message write as an invalid request.
class RefusingModel : public usbsim::DeviceModel {
 public:
  explicit RefusingModel(std::shared_ptr<sim::Mixer> mixer) : mixer_(std::move(mixer)) {}
  std::vector<uint8_t> deviceDescriptor() const override { return mixer_->deviceDescriptor(); }
  std::vector<uint8_t> configurationDescriptor() const override { return mixer_->configurationDescriptor(); }
  bool highSpeed() const override { return mixer_->highSpeed(); }
  void connect(usbsim::HostPort *host) override { mixer_->connect(host); }
  usbsim::PacketResult writeOut(uint8_t endpoint, const uint8_t *data, size_t length) override {
    if (refuseNext.exchange(false)) return static_cast<usbsim::PacketResult>(USBD_STATUS_INVALID_PARAMETER);
    return mixer_->writeOut(endpoint, data, length);
  }
  bool readIn(uint8_t endpoint, uint8_t *buffer, size_t capacity, size_t *length) override {
    return mixer_->readIn(endpoint, buffer, capacity, length);
  }
  void portCycled() override { mixer_->portCycled(); }
  std::atomic<bool> refuseNext{false};

 private:
  std::shared_ptr<sim::Mixer> mixer_;
};

TEST(RefusedWrite, AnInvalidParameterFromTheStackCyclesTheDevicesPort) {
  std::shared_ptr<RefusingModel> model;
  ChannelBench bench(sim::MixerVariant::normal, [&](std::shared_ptr<sim::Mixer> mixer) {
    model = std::make_shared<RefusingModel>(std::move(mixer));
    return model;
  });
  ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS);
  ChannelClient client(bench);
  model->refuseNext = true;
  // The packet never reached the mixer: the message fails, though it expects no reply.
  EXPECT_EQ(client.message(32, 1, valueBytes({1, 0xF8}), nullptr), STATUS_INTERNAL_ERROR);
  EXPECT_EQ(bench.mixer().portCycles(), 1u);
  EXPECT_EQ(bench.info().deviceGone, 0);
}

// Every message that writes a command without a reply: a write that does not reach the mixer
// fails the message instead of reporting a lost control packet as delivered.
TEST(RefusedWrite, CommandsWithoutAReplyFailWhenTheirWriteFails) {
  struct Case {
    uint32_t id;
    std::array<uint8_t, 64> value;
  };
  const Case cases[] = {{32, valueBytes({1, 0xF8})}, {35, valueBytes({1})}, {37, valueBytes({0})},
                        {36, valueBytes({0, 0, 0x40, 0x00})}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "message " << c.id);
    std::shared_ptr<RefusingModel> model;
    ChannelBench bench(sim::MixerVariant::normal, [&](std::shared_ptr<sim::Mixer> mixer) {
      model = std::make_shared<RefusingModel>(std::move(mixer));
      return model;
    });
    ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS);
    ChannelClient client(bench);
    ASSERT_EQ(client.message(c.id, 1, c.value, nullptr), STATUS_SUCCESS) << "a written command succeeds";
    model->refuseNext = true;
    ULONG bytes = 0;
    EXPECT_EQ(client.message(c.id, 1, c.value, nullptr, &bytes), STATUS_INTERNAL_ERROR);
    EXPECT_EQ(bytes, 64u);
  }
}

}  // namespace
}  // namespace messagetest
