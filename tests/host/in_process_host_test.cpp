// The kernel host inside the test process: the driver served to this process's own device calls.
#include "host_test_support.h"

#include "kmsim/accounting.h"
#include "vorflux/driver_interface.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using hosttest::openFirstInterface;

constexpr uint32_t kStatusInvalidDeviceState = 0xC0000184u;

BOOL control(HANDLE h, DWORD code, const void *in, DWORD inLength, void *out, DWORD outLength, DWORD *returned) {
  return DeviceIoControl(h, code, const_cast<void *>(in), inLength, out, outLength, returned, nullptr);
}

// A host in this process with one mixer, and a client of it in this process.
class InProcessHost : public ::testing::Test {
 protected:
  ~InProcessHost() override {
    if (event_) CloseHandle(event_);
  }
  // Attaches a mixer and opens its interface.
  HANDLE attachAndOpen(sim::MixerVariant variant = sim::MixerVariant::normal) {
    number_ = host_.attach(variant);
    return openFirstInterface();
  }
  // kIoCtlInitBuffers with a fresh event of this process.
  BOOL initBuffers(HANDLE device, InitBuffersOut *buffers) {
    if (!event_) event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    InitBuffersIn in{reinterpret_cast<uint64_t>(event_)};
    DWORD returned = 0;
    BOOL ok = control(device, kIoCtlInitBuffers, &in, sizeof(in), buffers, sizeof(*buffers), &returned);
    if (ok) {
      EXPECT_EQ(returned, sizeof(InitBuffersOut));
    }
    return ok;
  }

  zvtest::TempRoot root_;
  hostsim::KernelHost host_;
  HANDLE event_ = nullptr;
  int number_ = 0;
};

TEST_F(InProcessHost, InitBuffersTwiceIsRefusedAndKeepsTheFirstViews) {
  HANDLE device = attachAndOpen();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  InitBuffersOut first{};
  ASSERT_TRUE(initBuffers(device, &first));
  EXPECT_EQ(first.clientSlot, 0u);
  auto *record = reinterpret_cast<uint8_t *>(first.recordBuffer);
  std::memset(record, 0x3C, kRecordBufferBytes);

  InitBuffersOut second{};
  EXPECT_FALSE(initBuffers(device, &second));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_EQ(record[kRecordBufferBytes - 1], 0x3C);  // the first views are still mapped and the same
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 4u);

  EXPECT_TRUE(CloseHandle(device));
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 0u);  // cleanup unmapped the views here
  EXPECT_EQ(kmsim::liveEventReferences(), 0u);
}

TEST_F(InProcessHost, UnassignedAndUnknownCodesAreInvalidFunctions) {
  HANDLE device = attachAndOpen();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  const DWORD codes[] = {0x220018, 0x220024, 0x22C004, 0x00070000};
  for (DWORD code : codes) {
    uint8_t out[16];
    DWORD returned = 99;
    EXPECT_FALSE(control(device, code, nullptr, 0, out, sizeof(out), &returned)) << std::hex << code;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION)) << std::hex << code;
    EXPECT_EQ(returned, 0u);
  }
  CloseHandle(device);
}

TEST_F(InProcessHost, FailedDeviceMessageStillReturnsSixtyFourBytes) {
  HANDLE device = attachAndOpen();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  DeviceMessageIn in{};
  in.id = 0xFFFF;  // no such message
  in.direction = 7;  // no such direction either
  DeviceMessageOut out;
  std::memset(&out, 0xEE, sizeof(out));
  DWORD returned = 0;
  EXPECT_FALSE(control(device, kIoCtlDeviceMessage, &in, sizeof(in), &out, sizeof(out), &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNAL_ERROR));
  EXPECT_EQ(returned, 64u);
  CloseHandle(device);
}

TEST_F(InProcessHost, FullSpeedMixerNeverStartsAndOffersNoInterface) {
  EXPECT_EQ(attachAndOpen(sim::MixerVariant::fullSpeed), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  auto devices = host_.devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].number, number_);
  EXPECT_EQ(devices[0].startStatus, kStatusInvalidDeviceState);
  EXPECT_FALSE(devices[0].running);
  EXPECT_TRUE(host_.interfaces().empty());
  EXPECT_EQ(hosttest::presentInterfaceCount(), 0u);
}

TEST_F(InProcessHost, SingleInterfaceMixerRefusesBuffersAndPriorityNegotiation) {
  HANDLE device = attachAndOpen(sim::MixerVariant::singleInterface);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  InitBuffersOut buffers{};
  EXPECT_FALSE(initBuffers(device, &buffers));
  DWORD returned = 0;
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  NegotiatePriorityIn negotiateIn{1, 0};
  NegotiatePriorityOut negotiateOut{};
  EXPECT_FALSE(control(device, kIoCtlNegotiateThreadPriority, &negotiateIn, sizeof(negotiateIn), &negotiateOut,
                       sizeof(negotiateOut), &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  uint32_t id = 0;
  EXPECT_TRUE(control(device, kIoCtlGetClientId, nullptr, 0, &id, sizeof(id), &returned));  // still serves
  CloseHandle(device);
}

TEST_F(InProcessHost, SurpriseRemovalRefusesEveryCodeUntilReplug) {
  HANDLE device = attachAndOpen();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  InitBuffersOut buffers{};
  ASSERT_TRUE(initBuffers(device, &buffers));
  DWORD returned = 0;
  auto *record = reinterpret_cast<uint8_t *>(buffers.recordBuffer);
  record[100] = 0x77;

  ASSERT_TRUE(host_.surpriseRemove(number_));
  EXPECT_EQ(WaitForSingleObject(event_, 0), static_cast<DWORD>(WAIT_OBJECT_0));  // clients were woken
  const auto *info = reinterpret_cast<const AsioInfo *>(buffers.asioInfo);
  const uint8_t deviceGone = info->deviceGone;  // packed fields: read them into aligned locals
  const uint32_t streaming = info->isStreamingEnabled;
  EXPECT_EQ(deviceGone, 1);
  EXPECT_EQ(streaming, 0u);
  EXPECT_EQ(record[100], 0x77);  // views stay readable until the handle closes
  EXPECT_EQ(hosttest::presentInterfaceCount(), 0u);

  const DWORD codes[] = {kIoCtlNegotiateThreadPriority, kIoCtlGetClientId, kIoCtlInitBuffers,
                         kIoCtlRegisterPriorityThread,  kIoCtlDeviceMessage, kIoCtlGetAsioInfo,
                         kIoCtlDisposeOfBuffers,        kIoCtlSetupMidiEvent};
  for (DWORD code : codes) {
    uint8_t buffer[128] = {};
    EXPECT_FALSE(control(device, code, buffer, sizeof(buffer), buffer, sizeof(buffer), &returned)) << std::hex << code;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << std::hex << code;
  }
  EXPECT_EQ(openFirstInterface(), INVALID_HANDLE_VALUE);

  ASSERT_TRUE(host_.replug(number_));
  HANDLE fresh = openFirstInterface();
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  uint32_t id = 0;
  EXPECT_TRUE(control(fresh, kIoCtlGetClientId, nullptr, 0, &id, sizeof(id), &returned));
  EXPECT_TRUE(CloseHandle(device));  // the removed device object goes with its last handle
  EXPECT_TRUE(CloseHandle(fresh));
}

TEST_F(InProcessHost, AccountingIsZeroAfterStopEvenWithHandlesLeftOpen) {
  HANDLE device = attachAndOpen();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  host_.attach(sim::MixerVariant::singleInterface);
  InitBuffersOut buffers{};
  ASSERT_TRUE(initBuffers(device, &buffers));
  ASSERT_TRUE(host_.sleep());
  host_.stop();
  std::string report;
  EXPECT_TRUE(host_.accountingClean(&report)) << report;
  EXPECT_EQ(kmsim::outstandingAllocations(), 0u);
  // The handle outlived its host: it fails cleanly and closes.
  uint32_t id = 0;
  DWORD returned = 0;
  EXPECT_FALSE(control(device, kIoCtlGetClientId, nullptr, 0, &id, sizeof(id), &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
  EXPECT_TRUE(CloseHandle(device));
}

TEST_F(InProcessHost, MidiEventHandleWithoutSynchronizeIsRefused) {
  HANDLE device = attachAndOpen();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, "InProcessHostMidiEvent");
  ASSERT_NE(created, nullptr);
  struct Case {
    DWORD access;
    DWORD error;
  };
  for (Case c : {Case{EVENT_MODIFY_STATE, ERROR_ACCESS_DENIED}, Case{SYNCHRONIZE, 0}}) {
    HANDLE opened = OpenEventA(c.access, FALSE, "InProcessHostMidiEvent");
    ASSERT_NE(opened, nullptr);
    uint64_t handle = reinterpret_cast<uint64_t>(opened);
    DWORD returned = 0;
    BOOL ok = control(device, kIoCtlSetupMidiEvent, &handle, sizeof(handle), nullptr, 0, &returned);
    EXPECT_EQ(ok ? 0u : GetLastError(), c.error) << "access " << c.access;
    CloseHandle(opened);
  }
  CloseHandle(created);
  EXPECT_TRUE(CloseHandle(device));
}

TEST_F(InProcessHost, DisabledDeviceIsGoneUntilEnabledThenServesANewHandleAtTheSamePath) {
  HANDLE device = attachAndOpen();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  const std::string path = host_.devices().front().interfacePath;
  ASSERT_TRUE(host_.disable(number_));
  EXPECT_TRUE(host_.devices().front().disabled);
  EXPECT_EQ(hosttest::presentInterfaceCount(), 0u);
  uint32_t id = 0;
  DWORD returned = 0;
  EXPECT_FALSE(control(device, kIoCtlGetClientId, nullptr, 0, &id, sizeof(id), &returned));
  EXPECT_FALSE(host_.startDevice(number_));  // a disabled device is not merely stopped
  EXPECT_TRUE(CloseHandle(device));            // its device object goes with its last handle

  ASSERT_TRUE(host_.enable(number_));
  EXPECT_EQ(host_.devices().front().interfacePath, path);
  EXPECT_FALSE(host_.devices().front().disabled);
  HANDLE fresh = openFirstInterface();
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(control(fresh, kIoCtlGetClientId, nullptr, 0, &id, sizeof(id), &returned));
  EXPECT_TRUE(CloseHandle(fresh));
}

TEST_F(InProcessHost, StopFromSleepTellsClientsTheDeviceWentThenStartServesThemAgain) {
  HANDLE device = attachAndOpen();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  InitBuffersOut buffers{};
  ASSERT_TRUE(initBuffers(device, &buffers));
  ASSERT_TRUE(host_.sleep());
  EXPECT_FALSE(host_.startDevice(number_));  // only a stopped device starts
  ASSERT_TRUE(host_.stopDevice(number_));
  EXPECT_TRUE(host_.devices().front().stopped);
  EXPECT_FALSE(host_.devices().front().asleep);
  const auto *info = reinterpret_cast<const AsioInfo *>(buffers.asioInfo);
  const uint8_t deviceGone = info->deviceGone;
  EXPECT_EQ(deviceGone, 1);
  ASSERT_TRUE(host_.startDevice(number_));
  EXPECT_TRUE(CloseHandle(device));
  HANDLE fresh = openFirstInterface();
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  InitBuffersOut again{};
  EXPECT_TRUE(initBuffers(fresh, &again));
  EXPECT_TRUE(CloseHandle(fresh));
}

}  // namespace
