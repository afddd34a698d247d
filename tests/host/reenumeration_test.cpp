// The mixer leaving the bus and coming back on its own (firmware restart, port cycle, cable): the
// host removes the device object it stood on and adds a new one for the same mixer.
#include "host_test_support.h"

#include "kmsim/accounting.h"
#include "kmsim/host.h"
#include "usbsim/attached_device.h"
#include "vorflux/driver_interface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace {

using hosttest::eventually;
using hosttest::openFirstInterface;

BOOL control(HANDLE h, DWORD code, const void *in, DWORD inLength, void *out, DWORD outLength) {
  DWORD returned = 0;
  return DeviceIoControl(h, code, const_cast<void *>(in), inLength, out, outLength, &returned, nullptr);
}

BOOL getClientId(HANDLE h) {
  uint32_t id = 0;
  return control(h, kIoCtlGetClientId, nullptr, 0, &id, sizeof(id));
}

// The enumeration behind the interface served now (what the driver's port cycle acts on).
std::shared_ptr<usbsim::AttachedDevice> servedEnumeration() {
  for (const kmsim::DeviceInterface &i : kmsim::deviceInterfaces()) {
    if (!i.enabled) continue;
    if (auto *attached = usbsim::attachedDeviceOf(kmsim::deviceHandle(i.device))) return attached->shared_from_this();
  }
  return nullptr;
}

// Returns once the bus has delivered every event posted before the call: it delivers in order, so
// a probe mixer's own departure marks the point.
bool busEventsDelivered() {
  auto probe = std::make_shared<sim::Mixer>();
  auto attachment = std::make_shared<usbsim::AttachedDevice>(probe);
  auto seen = std::make_shared<std::atomic<bool>>(false);
  attachment->setBusEventHandler([seen](const usbsim::BusEvent &) { seen->store(true); });
  probe->unplug();
  const bool delivered = eventually([&] { return seen->load(); });
  attachment->setBusEventHandler({});
  return delivered;
}

class ReenumeratedMixer : public ::testing::Test {
 protected:
  ~ReenumeratedMixer() override {
    if (event_) CloseHandle(event_);
  }
  void SetUp() override {
    number_ = host_.attach(sim::MixerVariant::normal);
    mixer_ = host_.mixer(number_);
    ASSERT_NE(mixer_, nullptr);
    mixer_->setReenumerationDelayMs(5);
    device_ = openFirstInterface();
    ASSERT_NE(device_, INVALID_HANDLE_VALUE);
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    InitBuffersIn in{reinterpret_cast<uint64_t>(event_)};
    ASSERT_TRUE(control(device_, kIoCtlInitBuffers, &in, sizeof(in), &buffers_, sizeof(buffers_)));
    firstPath_ = host_.devices().at(0).interfacePath;
  }
  // The device runs again on a new device object (a new path: the old object still has a file).
  bool returned() const {
    const hostsim::DeviceReport report = host_.devices().at(0);
    return report.running && !report.interfacePath.empty() && report.interfacePath != firstPath_;
  }
  void stopCleanly() {
    host_.stop();
    std::string report;
    EXPECT_TRUE(host_.accountingClean(&report)) << report;
  }

  zvtest::TempRoot root_;
  hostsim::KernelHost host_;
  int number_ = 0;
  std::shared_ptr<sim::Mixer> mixer_;
  HANDLE device_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
  InitBuffersOut buffers_{};
  std::string firstPath_;
};

struct Departure {
  const char *name;
  std::function<void(HANDLE device, sim::Mixer &mixer)> cause;
};

const Departure kDepartures[] = {
    {"FirmwareUpdateFinished",
     [](HANDLE device, sim::Mixer &) {
       DeviceMessageIn in{};
       in.id = 37;
       in.direction = kDevMsgSet;
       DeviceMessageOut out{};
       EXPECT_TRUE(control(device, kIoCtlDeviceMessage, &in, sizeof(in), &out, sizeof(out)));
     }},
    {"PortCycle",
     [](HANDLE, sim::Mixer &) {
       auto enumeration = servedEnumeration();
       ASSERT_NE(enumeration, nullptr);
       enumeration->cyclePort();
     }},
    {"CableOutAndIn",
     [](HANDLE, sim::Mixer &mixer) {
       mixer.unplug();
       mixer.replug();
     }},
};

TEST_F(ReenumeratedMixer, OldHandleIsRefusedAndTheSameMixerServesANewOne) {
  for (const Departure &departure : kDepartures) {
    SCOPED_TRACE(departure.name);
    departure.cause(device_, *mixer_);
    ASSERT_TRUE(eventually([&] { return returned(); }));

    EXPECT_FALSE(getClientId(device_));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    const auto *info = reinterpret_cast<const AsioInfo *>(buffers_.asioInfo);
    const uint8_t deviceGone = info->deviceGone;  // packed field: read into an aligned local
    EXPECT_EQ(deviceGone, 1);
    EXPECT_EQ(host_.mixer(number_), mixer_);  // the same mixer, not a fresh one

    HANDLE fresh = openFirstInterface();
    ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(getClientId(fresh));
    EXPECT_EQ(hosttest::presentInterfaceCount(), 1u);

    // The next round starts from a client of the new device object.
    EXPECT_TRUE(CloseHandle(device_));
    device_ = fresh;
    InitBuffersIn in{reinterpret_cast<uint64_t>(event_)};
    ASSERT_TRUE(control(device_, kIoCtlInitBuffers, &in, sizeof(in), &buffers_, sizeof(buffers_)));
    firstPath_ = host_.devices().at(0).interfacePath;
  }
  EXPECT_EQ(mixer_->portCycles(), 1u);
  EXPECT_TRUE(CloseHandle(device_));
  stopCleanly();
}

// A departure the host already dealt with itself: its return adds nothing.
TEST_F(ReenumeratedMixer, ReturnAfterTheHostRemovedTheDeviceIsIgnored) {
  ASSERT_TRUE(host_.surpriseRemove(number_));
  mixer_->unplug();
  mixer_->replug();
  ASSERT_TRUE(busEventsDelivered());
  EXPECT_FALSE(host_.devices().at(0).running);
  EXPECT_EQ(hosttest::presentInterfaceCount(), 0u);
  EXPECT_TRUE(CloseHandle(device_));
  stopCleanly();
}

// Events still on their way when the host stops find it stopped: nothing is added after it.
TEST_F(ReenumeratedMixer, StopWithEventsInFlightLeavesNothingBehind) {
  mixer_->unplug();
  mixer_->replug();
  host_.stop();
  ASSERT_TRUE(busEventsDelivered());
  std::string report;
  EXPECT_TRUE(host_.accountingClean(&report)) << report;
  EXPECT_EQ(kmsim::liveDeviceCount(), 0u);
  EXPECT_TRUE(CloseHandle(device_));
}

}  // namespace
