// The device wrapper against the real driver on a simulated mixer, served in this process: the
// re-open rules, what reaches the driver, the shared record and the device's coming and going.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "asio/device_wrapper.h"
#include "counting_device_service.h"
#include "temp_root.h"

namespace {

// NTSTATUS values the Windows I/O system turns into the errors the wrapper treats specially.
constexpr uint32_t kStatusInvalidDeviceState = 0xC0000184u;  // ERROR_BAD_COMMAND
constexpr uint32_t kStatusDeviceBusy = 0x80000011u;          // ERROR_BUSY
constexpr uint32_t kStatusIoDeviceError = 0xC0000185u;       // ERROR_IO_DEVICE: no special meaning
// Function 6 is unassigned: the driver refuses it with STATUS_INVALID_DEVICE_REQUEST.
constexpr DWORD kUnassignedCode = 0x220018;

class WrapperDeviceTest : public ::testing::Test {
 protected:
  WrapperDeviceTest() : host(hostOptions()) {
    service = std::make_shared<zvtest::CountingDeviceService>(host);
    win32sim::registerLocalDeviceService(service);
    device = host.attach(sim::MixerVariant::normal);
  }

  ~WrapperDeviceTest() override {
    for (DeviceInterfaceWrapper *wrapper : wrappers) uDeleteDeviceInterfaceWrapper(wrapper);
    win32sim::unregisterLocalDeviceService(service.get());
    host.stop();
    std::string report;
    EXPECT_TRUE(host.accountingClean(&report)) << report;
  }

  static hostsim::KernelHost::Options hostOptions() {
    hostsim::KernelHost::Options options;
    options.serveInProcess = false;  // served through the counting service instead
    return options;
  }

  DeviceInterfaceWrapper *create(bool registered) {
    DeviceInterfaceWrapper *wrapper = uCreateQuilAudioDeviceInterfaceWrapper(registered);
    if (wrapper != nullptr) wrappers.push_back(wrapper);
    return wrapper;
  }

  void remove(DeviceInterfaceWrapper *wrapper) {
    std::erase(wrappers, wrapper);
    uDeleteDeviceInterfaceWrapper(wrapper);
  }

  size_t openFiles() {
    size_t files = 0;
    for (const auto &report : host.devices()) files += report.openFiles;
    return files;
  }

  // Starts counting from here: what the test's own step causes.
  void resetCounts() {
    service->opens = 0;
    service->ioControls = 0;
  }

  static bool getClientId(DeviceInterfaceWrapper *wrapper) {
    uint32_t id = 0;
    return uWrappedDeviceIoControl(wrapper, kIoCtlGetClientId, nullptr, 0, &id, sizeof id);
  }

  zvtest::TempRoot root;
  hostsim::KernelHost host;
  std::shared_ptr<zvtest::CountingDeviceService> service;
  int device = 0;
  std::vector<DeviceInterfaceWrapper *> wrappers;
};

TEST_F(WrapperDeviceTest, ProbeFindsTheInterfaceWithoutOpeningIt) {
  EXPECT_EQ(OpenUsbDevice(kQuilAudioDeviceClass, true), nullptr);
  EXPECT_EQ(service->opens.load(), 0);
  host.detach(device);
  EXPECT_EQ(OpenUsbDevice(kQuilAudioDeviceClass, true), INVALID_HANDLE_VALUE);
}

TEST_F(WrapperDeviceTest, OpenWrapperTalksToTheDriverAtOnce) {
  DeviceInterfaceWrapper *wrapper = create(false);
  ASSERT_NE(wrapper->deviceHandle.load(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(openFiles(), 1u);
  resetCounts();
  EXPECT_TRUE(getClientId(wrapper));
  EXPECT_EQ(service->ioControls.load(), 1);
  EXPECT_EQ(service->opens.load(), 0);
}

TEST_F(WrapperDeviceTest, InvalidHandleReopensOnTheFirstAttempt) {
  DeviceInterfaceWrapper *wrapper = create(false);
  uCloseDeviceHandle(wrapper);
  EXPECT_EQ(openFiles(), 0u);
  resetCounts();
  EXPECT_TRUE(getClientId(wrapper));
  EXPECT_EQ(service->opens.load(), 1);
  EXPECT_EQ(service->ioControls.load(), 1);  // the first attempt sent nothing, the second succeeded
}

TEST_F(WrapperDeviceTest, NoReopenFailsAllFourAttemptsOpeningNothing) {
  DeviceInterfaceWrapper *wrapper = create(false);
  uSetNoReopen(wrapper);
  uCloseDeviceHandle(wrapper);
  resetCounts();
  EXPECT_FALSE(getClientId(wrapper));
  EXPECT_EQ(service->opens.load(), 0);
  EXPECT_EQ(service->ioControls.load(), 0);
}

// Errors on a valid handle: which attempt re-opens, and how many attempts reach a driver.
struct ErrorCase {
  const char *name;
  uint32_t status;
  int failures;           // consecutive failing answers
  bool succeeds;          // an attempt after them succeeds
  int expectedOpens;
  int expectedAttempts;   // I/O controls answered (failed or not)
};

std::ostream &operator<<(std::ostream &out, const ErrorCase &c) { return out << c.name; }

class WrapperErrorTest : public WrapperDeviceTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(WrapperErrorTest, ReopensWhereTheRulesSay) {
  const ErrorCase &c = GetParam();
  DeviceInterfaceWrapper *wrapper = create(false);
  resetCounts();
  service->failNext(c.failures, c.status);
  EXPECT_EQ(getClientId(wrapper), c.succeeds);
  EXPECT_EQ(service->opens.load(), c.expectedOpens);
  EXPECT_EQ(service->ioControls.load() + c.failures, c.expectedAttempts);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, WrapperErrorTest,
    ::testing::Values(
        // Busy or "bad command": the handle is replaced at once, the next attempt succeeds.
        ErrorCase{"BadCommandReopensAtOnce", kStatusInvalidDeviceState, 1, true, 1, 2},
        ErrorCase{"BusyReopensAtOnce", kStatusDeviceBusy, 1, true, 1, 2},
        ErrorCase{"BusyEveryTimeReopensEveryTime", kStatusDeviceBusy, 4, false, 4, 4},
        // Any other error keeps the handle for two attempts; the third replaces it.
        ErrorCase{"OtherErrorOnceKeepsTheHandle", kStatusIoDeviceError, 1, true, 0, 2},
        ErrorCase{"OtherErrorThreeTimesReopensOnTheThirdAttempt", kStatusIoDeviceError, 3, true, 1, 4},
        ErrorCase{"OtherErrorEveryTimeReopensOnlyOnce", kStatusIoDeviceError, 4, false, 1, 4}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WrapperDeviceTest, DriverRefusalReopensOnlyOnTheThirdAttempt) {
  DeviceInterfaceWrapper *wrapper = create(false);
  resetCounts();
  EXPECT_FALSE(uWrappedDeviceIoControl(wrapper, kUnassignedCode, nullptr, 0, nullptr, 0));
  EXPECT_EQ(service->ioControls.load(), 4);
  EXPECT_EQ(service->opens.load(), 1);
  EXPECT_EQ(openFiles(), 1u);  // the replaced handle was closed
}

TEST_F(WrapperDeviceTest, RemovedAndReturnedDeviceIsReachedAgainOnTheThirdAttempt) {
  DeviceInterfaceWrapper *wrapper = create(false);
  ASSERT_TRUE(host.surpriseRemove(device));
  ASSERT_TRUE(host.replug(device));
  resetCounts();
  EXPECT_TRUE(getClientId(wrapper));  // two refusals (STATUS_INVALID_HANDLE), re-open, success
  EXPECT_EQ(service->opens.load(), 1);
  EXPECT_EQ(service->ioControls.load(), 4);
}

TEST_F(WrapperDeviceTest, DeletedWrapperSendsNothingAndFailsAfterItsPauses) {
  DeviceInterfaceWrapper *wrapper = create(true);
  EXPECT_EQ(openFiles(), 2u);  // the wrapper's and the status monitor's own
  remove(wrapper);
  EXPECT_EQ(wrapper->isClosing.load(), 1);
  EXPECT_EQ(openFiles(), 0u);  // the driver's clients end with the deletion and the monitor
  resetCounts();
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(getClientId(wrapper));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(service->ioControls.load(), 0);
  EXPECT_EQ(service->opens.load(), 0);
}

TEST_F(WrapperDeviceTest, DeletingAnUnregisteredWrapperClosesItsHandle) {
  DeviceInterfaceWrapper *wrapper = create(false);
  EXPECT_EQ(openFiles(), 1u);
  remove(wrapper);
  EXPECT_EQ(openFiles(), 0u);
}

TEST_F(WrapperDeviceTest, SharedRecordIsFetchedOnceAndCached) {
  DeviceInterfaceWrapper *wrapper = create(false);
  resetCounts();
  AsioInfo *info = uGetAsioInfo(wrapper);
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(asioinfo::deviceGone(info));
  EXPECT_EQ(uGetAsioInfo(wrapper), info);
  EXPECT_EQ(service->ioControls.load(), 1);
}

TEST_F(WrapperDeviceTest, SharedRecordOfARemovedDeviceIsReplacedByTheReturnedDevicesOne) {
  DeviceInterfaceWrapper *wrapper = create(false);
  AsioInfo *before = uGetAsioInfo(wrapper);
  ASSERT_NE(before, nullptr);
  ASSERT_TRUE(host.surpriseRemove(device));
  EXPECT_TRUE(asioinfo::deviceGone(before));  // the old view stays readable until the handle goes
  ASSERT_TRUE(host.replug(device));
  resetCounts();
  AsioInfo *after = uGetAsioInfo(wrapper);
  ASSERT_NE(after, nullptr);
  EXPECT_FALSE(asioinfo::deviceGone(after));
  EXPECT_EQ(service->opens.load(), 1);
  EXPECT_EQ(uGetAsioInfo(wrapper), after);
}

TEST_F(WrapperDeviceTest, RecordMarkedGoneMakesTheWrapperReopenAndAskOnce) {
  DeviceInterfaceWrapper *wrapper = create(false);
  AsioInfo *info = uGetAsioInfo(wrapper);
  ASSERT_NE(info, nullptr);
  // As the driver marks it when a command finds the device gone while it still serves requests.
  asioinfo::setDeviceGone(info);
  resetCounts();
  AsioInfo *again = uGetAsioInfo(wrapper);
  ASSERT_NE(again, nullptr);
  // Asked on the old handle (gone), then on a new one, whose answer is taken as it is.
  EXPECT_EQ(service->ioControls.load(), 2);
  EXPECT_EQ(service->opens.load(), 1);
  EXPECT_TRUE(asioinfo::deviceGone(again));
  asioinfo::writeByte(again, offsetof(AsioInfo, deviceGone), 0);
}

TEST_F(WrapperDeviceTest, RemovedDeviceThatStaysAwayGivesNoRecord) {
  DeviceInterfaceWrapper *wrapper = create(false);
  ASSERT_NE(uGetAsioInfo(wrapper), nullptr);
  ASSERT_TRUE(host.surpriseRemove(device));
  EXPECT_EQ(uGetAsioInfo(wrapper), nullptr);
  EXPECT_EQ(wrapper->deviceHandle.load(), INVALID_HANDLE_VALUE);  // nothing to re-open
}

}  // namespace
