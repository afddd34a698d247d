// Adding, starting, sleeping, releasing and destroying the device with each kind of mixer.
#include <gtest/gtest.h>

#include "driver_harness.h"
#include "kmsim/accounting.h"

namespace vorfluxtest {
namespace {

// A normal mixer gets one enabled interface, high speed, all four pipes and the expected
// descriptor ids. Until a client initialises buffers, only the status record is allocated.
TEST(DeviceLifecycle, NormalMixerStartsWithItsInterfaceAndOnlyTheStatusRecord) {
  Bench bench;
  ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS);
  const GUID guid = toPlatformGuid<GUID>(kVorfluxInterfaceGuid);
  const auto interfaces = kmsim::deviceInterfaces(&guid);
  ASSERT_EQ(interfaces.size(), 1u);
  EXPECT_TRUE(interfaces[0].enabled);

  DeviceContext &ctx = bench.context();
  EXPECT_FALSE(ctx.usb.reducedMode);
  EXPECT_TRUE(ctx.usb.highSpeed);
  EXPECT_NE(ctx.usb.audioInPipe, nullptr);
  EXPECT_NE(ctx.usb.audioOutPipe, nullptr);
  EXPECT_NE(ctx.usb.messageInPipe, nullptr);
  EXPECT_NE(ctx.usb.messageOutPipe, nullptr);
  EXPECT_EQ(ctx.usb.deviceDescriptor.idVendor, kUsbVendorId);
  EXPECT_EQ(ctx.usb.deviceDescriptor.idProduct, kUsbProductId);
  // Nothing for audio until a client initialises its buffers.
  const kmsim::MemoryAccounting memory = kmsim::memoryAccounting();
  // The only region is the status record, of kAsioInfoBytes.
  EXPECT_EQ(memory.regions, 1u);
  EXPECT_EQ(memory.regionBytes, kAsioInfoBytes);
  EXPECT_EQ(ctx.buffers.inTransferPool, nullptr);
  EXPECT_EQ(+bench.info().isStreamingEnabled, 0u);
  // Starting holds one timer-resolution request, and destroying the device releases it.
  EXPECT_EQ(kmsim::timerResolutionRequestsInForce(), 1u);

  bench.removeAndDestroy();
  EXPECT_EQ(kmsim::timerResolutionRequestsInForce(), 0u);
  expectNothingLeft();
}

// Adding succeeds but starting is refused. Because the request counter is compared with a
// snapshot, the test holds whatever earlier tests requested.
TEST(DeviceLifecycle, FullSpeedMixerNeverStarts) {
  Bench bench(sim::MixerVariant::fullSpeed);
  const size_t requestsBefore = kmsim::timerResolutionRequestsMade();
  ASSERT_EQ(bench.add(), STATUS_SUCCESS);
  EXPECT_EQ(bench.start(), STATUS_INVALID_DEVICE_STATE);
  EXPECT_FALSE(bench.context().usb.highSpeed);
  EXPECT_EQ(kmsim::timerResolutionRequestsMade(), requestsBefore);
  bench.removeAndDestroy();
  expectNothingLeft();
}

// Reduced mode has no audio-in pipe and requests no timer resolution. Buffer setup and priority
// negotiation are refused, but the status record can still be mapped.
TEST(DeviceLifecycle, SingleInterfaceMixerRunsReducedAndRefusesStreaming) {
  Bench bench(sim::MixerVariant::singleInterface);
  const size_t requestsBefore = kmsim::timerResolutionRequestsMade();
  ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS);
  EXPECT_TRUE(bench.context().usb.reducedMode);
  EXPECT_EQ(bench.context().usb.audioInPipe, nullptr);
  EXPECT_EQ(kmsim::timerResolutionRequestsMade(), requestsBefore);
  {
    Client client(bench);
    EXPECT_EQ(client.initBuffers(), STATUS_INVALID_DEVICE_REQUEST);
    NegotiatePriorityOut negotiated{};
    EXPECT_EQ(client.negotiate(true, &negotiated), STATUS_INVALID_DEVICE_REQUEST);
    uint64_t address = 0;
    EXPECT_EQ(client.getAsioInfo(&address), STATUS_SUCCESS);
    EXPECT_NE(address, 0u);
    // The refused initialisation allocated nothing for audio.
    EXPECT_EQ(kmsim::memoryAccounting().regions, 1u);
  }
  bench.removeAndDestroy();
  expectNothingLeft();
}

TEST(DeviceLifecycle, EveryFailureWhileAddingLeavesNothingBehind) {
  struct Case {
    kmsim::Fault fault;
    unsigned nth;
  };
  // Framework objects of device add: device, queue, timer, two spin locks (and whatever the
  // framework creates on the way); then the status record's pages.
  const Case cases[] = {{kmsim::Fault::ObjectCreation, 1}, {kmsim::Fault::ObjectCreation, 2},
                        {kmsim::Fault::ObjectCreation, 3}, {kmsim::Fault::ObjectCreation, 4},
                        {kmsim::Fault::ObjectCreation, 5}, {kmsim::Fault::MdlAllocation, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "fault " << static_cast<int>(c.fault) << " nth " << c.nth);
    {
      Bench bench;
      kmsim::failNth(c.fault, c.nth);
      EXPECT_EQ(bench.add(), STATUS_INSUFFICIENT_RESOURCES);
    }
    expectNothingLeft();
  }
  {
    Bench bench;
    // A page list made short rather than failed is refused the same way.
    kmsim::shortenNthMdl(1, 1);
    EXPECT_EQ(bench.add(), STATUS_INSUFFICIENT_RESOURCES);
  }
  expectNothingLeft();
}

// Sleeping turns streaming off, wakes the waiting client through its event and releases the timer
// request. Waking takes the request again but leaves streaming off.
TEST(DeviceLifecycle, SleepStopsStreamingAndWakesClientsAndResumeDoesNotRestartIt) {
  Bench bench;
  ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS);
  {
    Client client(bench);
    ASSERT_EQ(client.initBuffers(), STATUS_SUCCESS);
    EXPECT_EQ(+bench.info().isStreamingEnabled, 1u);
    TestEvent &event = bench.events().event(client.lastBufferReadyEvent());
    const int before = event.sets();

    ASSERT_EQ(kmsim::sleepDevice(bench.device()), STATUS_SUCCESS);
    EXPECT_EQ(+bench.info().isStreamingEnabled, 0u);
    EXPECT_GT(event.sets(), before);
    EXPECT_EQ(kmsim::timerResolutionRequestsInForce(), 0u);

    ASSERT_EQ(kmsim::wakeDevice(bench.device()), STATUS_SUCCESS);
    EXPECT_EQ(+bench.info().isStreamingEnabled, 0u);
    EXPECT_EQ(kmsim::timerResolutionRequestsInForce(), 1u);
  }
  bench.removeAndDestroy();
  expectNothingLeft();
}

// Four regions are the status record plus the record, clipped and unclipped buffers. Five mappings
// are the streaming client's four views plus the monitor's status view. Three event references are
// one buffer-ready event and two MIDI events.
TEST(DeviceLifecycle, DestroyFreesBuffersViewsAndEventsOfEveryClient) {
  Bench bench;
  ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS);
  {
    Client streaming(bench);
    Client monitor(bench);
    ASSERT_EQ(streaming.initBuffers(), STATUS_SUCCESS);
    ASSERT_EQ(streaming.setupMidiEvent(bench.events().create()), STATUS_SUCCESS);
    uint64_t address = 0;
    ASSERT_EQ(monitor.getAsioInfo(&address), STATUS_SUCCESS);
    ASSERT_EQ(monitor.setupMidiEvent(bench.events().create()), STATUS_SUCCESS);
    EXPECT_EQ(kmsim::memoryAccounting().regions, 4u);
    EXPECT_EQ(kmsim::memoryAccounting().userMappings, 5u);
    EXPECT_EQ(kmsim::liveEventReferences(), 3u);
  }
  bench.removeAndDestroy();
  expectNothingLeft();
}

// A plug-and-play stop and start of the same device object (resource rebalance, disable and
// enable): while stopped every I/O control is refused and clients read deviceGone; once started
// again the device serves clients, streams, and is announced to the mixer again.
TEST(DeviceLifecycle, StoppedAndRestartedDeviceServesClientsAgain) {
  Bench bench;
  ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS);
  const uint64_t announcements = bench.mixer().messages().receivedCount(kCmdPowerUp);
  Client before(bench);
  InitBuffersOut out{};
  ASSERT_EQ(before.initBuffers(&out), STATUS_SUCCESS);

  // D0 exit comes before releasing hardware, as in a stop. The earlier client then sees deviceGone
  // through its old view and has every control refused.
  ASSERT_EQ(kmsim::d0Exit(bench.device(), WdfPowerDeviceD3Final), STATUS_SUCCESS);
  ASSERT_EQ(kmsim::releaseHardware(bench.device()), STATUS_SUCCESS);
  EXPECT_EQ(+reinterpret_cast<const AsioInfo *>(out.asioInfo)->deviceGone, 1);
  uint32_t id = 0;
  EXPECT_EQ(before.ioctl(kIoCtlGetClientId, nullptr, 0, &id, sizeof id), STATUS_INVALID_HANDLE);

  // Preparing hardware and re-entering D0 sends one more power-up command to the mixer and clears
  // deviceGone.
  ASSERT_EQ(kmsim::prepareHardware(bench.device()), STATUS_SUCCESS);
  ASSERT_EQ(kmsim::d0Entry(bench.device(), WdfPowerDeviceD3Final), STATUS_SUCCESS);
  EXPECT_EQ(bench.mixer().messages().receivedCount(kCmdPowerUp), announcements + 1);
  EXPECT_EQ(+bench.info().deviceGone, 0);
  // The old handle is closed before a new one is opened on the restarted device.
  before.close();

  Client after(bench);
  EXPECT_EQ(after.ioctl(kIoCtlGetClientId, nullptr, 0, &id, sizeof id), STATUS_SUCCESS);
  uint64_t address = 0;
  EXPECT_EQ(after.getAsioInfo(&address), STATUS_SUCCESS);
  EXPECT_EQ(+reinterpret_cast<const AsioInfo *>(address)->deviceGone, 0);
  EXPECT_EQ(after.initBuffers(), STATUS_SUCCESS);
  EXPECT_EQ(+bench.info().isStreamingEnabled, 1u);
  after.close();
  bench.removeAndDestroy();
  expectNothingLeft();
}

}  // namespace
}  // namespace vorfluxtest
