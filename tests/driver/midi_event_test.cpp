// kIoCtlSetupMidiEvent: one registration per client, replaced by a second one, limited to 100.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver_harness.h"
#include "kmsim/accounting.h"

namespace vorfluxtest {
namespace {

// Every test starts from a device that has been added and started.
class MidiEvents : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bench.addAndStart(), STATUS_SUCCESS); }
  Bench bench;
};

// The replaced event is signalled once and released. The table keeps one entry and one reference.
TEST_F(MidiEvents, ASecondRegistrationReplacesTheFirst) {
  Client client(bench);
  const uint64_t first = bench.events().create();
  const uint64_t second = bench.events().create();
  ASSERT_EQ(client.setupMidiEvent(first), STATUS_SUCCESS);
  ASSERT_EQ(client.setupMidiEvent(second), STATUS_SUCCESS);

  DeviceContext &ctx = bench.context();
  EXPECT_EQ(bench.events().event(first).sets(), 1);  // told once more that it is let go
  EXPECT_EQ(bench.events().event(second).sets(), 0);
  ASSERT_EQ(ctx.clients.midiEventCount, 1u);
  EXPECT_EQ(ctx.clients.midiEvents[0], client.fileContext().midiEvent);
  EXPECT_EQ(kmsim::liveEventReferences(), 1u);
}

// STATUS_INVALID_HANDLE leaves the earlier event registered and unsignalled.
TEST_F(MidiEvents, ABadHandleIsRefusedAndKeepsTheRegistrationInPlace) {
  Client client(bench);
  const uint64_t event = bench.events().create();
  ASSERT_EQ(client.setupMidiEvent(event), STATUS_SUCCESS);
  EXPECT_EQ(client.setupMidiEvent(kBogusHandle), STATUS_INVALID_HANDLE);
  EXPECT_EQ(bench.context().clients.midiEventCount, 1u);
  EXPECT_NE(client.fileContext().midiEvent, nullptr);
  EXPECT_EQ(bench.events().event(event).sets(), 0);
}

// The middle client only maps the status record. Closing it signals its MIDI event and removes it,
// and the remaining two keep their order.
TEST_F(MidiEvents, AClosingMonitorClientReleasesItsEventAndKeepsTheOthersInOrder) {
  Client first(bench);
  auto middle = std::make_unique<Client>(bench);
  Client last(bench);
  uint64_t address = 0;
  ASSERT_EQ(middle->getAsioInfo(&address), STATUS_SUCCESS);
  const uint64_t middleEvent = bench.events().create();
  ASSERT_EQ(first.setupMidiEvent(bench.events().create()), STATUS_SUCCESS);
  ASSERT_EQ(middle->setupMidiEvent(middleEvent), STATUS_SUCCESS);
  ASSERT_EQ(last.setupMidiEvent(bench.events().create()), STATUS_SUCCESS);

  middle->close();
  DeviceContext &ctx = bench.context();
  EXPECT_EQ(bench.events().event(middleEvent).sets(), 1);
  ASSERT_EQ(ctx.clients.midiEventCount, 2u);
  EXPECT_EQ(ctx.clients.midiEvents[0], first.fileContext().midiEvent);
  EXPECT_EQ(ctx.clients.midiEvents[1], last.fileContext().midiEvent);
  EXPECT_EQ(kmsim::liveEventReferences(), 2u);
  // Zero shows the middle client's status view, the only mapping here, went with it.
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 0u);
}

TEST_F(MidiEvents, AHundredRegistrationsRefuseANewOneButStillAllowReplacing) {
  std::vector<std::unique_ptr<Client>> clients;
  // Fills all kMaxMidiEvents places.
  for (ULONG i = 0; i < kMaxMidiEvents; ++i) {
    clients.push_back(std::make_unique<Client>(bench));
    ASSERT_EQ(clients.back()->setupMidiEvent(bench.events().create()), STATUS_SUCCESS);
  }
  Client extra(bench);
  // A newcomer is refused and holds no event.
  EXPECT_EQ(extra.setupMidiEvent(bench.events().create()), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(extra.fileContext().midiEvent, nullptr);
  EXPECT_EQ(kmsim::liveEventReferences(), kMaxMidiEvents);

  // Needs kMaxMidiEvents above 7. Replacing an existing registration releases one reference as it
  // takes another, so the count stays at the limit.
  EXPECT_EQ(clients[7]->setupMidiEvent(bench.events().create()), STATUS_SUCCESS);
  EXPECT_EQ(bench.context().clients.midiEventCount, kMaxMidiEvents);
  EXPECT_EQ(kmsim::liveEventReferences(), kMaxMidiEvents);
}

}  // namespace
}  // namespace vorfluxtest
