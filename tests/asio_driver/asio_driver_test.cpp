// The ASIO driver object through its IASIO interface, on a simulated mixer served in this process.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "asio/asio_driver.h"
#include "asio/settings_key.h"
#include "hostsim/kernel_host.h"
#include "temp_root.h"
#include "uisim/ui_driver.h"

namespace {

class AsioDriver : public ::testing::Test {
 protected:
  AsioDriver() { device = host.attach(sim::MixerVariant::normal); }
  ~AsioDriver() override {
    if (driver != nullptr) {
      EXPECT_EQ(driver->Release(), 0u);
    }
    host.stop();
  }
  IASIO *create() {
    HRESULT hr = S_OK;
    CUnknown *object = AAsio::CreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    IASIO *created = nullptr;
    EXPECT_EQ(object->NonDelegatingQueryInterface(kQuilAsioDriverClassId, reinterpret_cast<void **>(&created)), S_OK);
    return created;
  }
  static double secondsOf(const std::function<void()> &work) {
    auto begin = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  }

  zvtest::TempRoot root;
  hostsim::KernelHost host;
  int device = 0;
  IASIO *driver = nullptr;
};

TEST_F(AsioDriver, ReportsItsFixedFormat) {
  driver = create();
  int32_t in = 0, out = 0;
  EXPECT_EQ(driver->getChannels(&in, &out), ASE_OK);
  EXPECT_EQ(in, 12);
  EXPECT_EQ(out, 8);
  int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
  EXPECT_EQ(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
  EXPECT_EQ(minimum, 96);
  EXPECT_EQ(maximum, 96);
  EXPECT_EQ(preferred, 96);
  EXPECT_EQ(granularity, 1);
  EXPECT_EQ(driver->getLatencies(&in, &out), ASE_OK);
  EXPECT_EQ(in, 96);
  EXPECT_EQ(out, 192);
  EXPECT_EQ(driver->getDriverVersion(), 1);
  char text[140];
  std::memset(text, 'x', sizeof text);
  driver->getErrorMessage(text);
  EXPECT_STREQ(text, "");
  ASIOSampleRate rate = 0;
  EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(rate, 48000.0);
  EXPECT_EQ(driver->canSampleRate(44100.0), ASE_NoClock);
  EXPECT_EQ(driver->canSampleRate(48000.0), ASE_OK);
  EXPECT_EQ(driver->setSampleRate(44100.0), ASE_NoClock);
  EXPECT_EQ(driver->setSampleRate(48000.0), ASE_OK);
  ASIOClockSource clocks[2] = {};
  int32_t count = 2;
  EXPECT_EQ(driver->getClockSources(clocks, &count), ASE_OK);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(clocks[0].name, "Internal");
  EXPECT_EQ(clocks[0].associatedChannel, -1);
  EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
  EXPECT_EQ(driver->setClockSource(0), ASE_OK);
  EXPECT_EQ(driver->setClockSource(1), ASE_NotPresent);
}

TEST_F(AsioDriver, BufferSizeFollowsTheSettingAtEachCall) {
  driver = create();
  uWriteBufferSizeMillisecs(10);
  int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
  EXPECT_EQ(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
  EXPECT_EQ(preferred, 144);
  int32_t in = 0, out = 0;
  EXPECT_EQ(driver->getLatencies(&in, &out), ASE_OK);
  EXPECT_EQ(in, 96) << "the block size of the object stays until createBuffers";
}

TEST_F(AsioDriver, ChannelInfoNamesAndRanges) {
  driver = create();
  const struct {
    ASIOBool isInput;
    int32_t channel;
    ASIOError expected;
    const char *name;
  } cases[] = {
      {ASIOTrue, -1, ASE_InvalidParameter, nullptr}, {ASIOTrue, 12, ASE_InvalidParameter, nullptr},
      {ASIOFalse, 8, ASE_InvalidParameter, nullptr}, {ASIOFalse, -1, ASE_InvalidParameter, nullptr},
      {ASIOTrue, 0, ASE_OK, "Zerovanta Input 1"},    {ASIOTrue, 11, ASE_OK, "Zerovanta Input 12"},
      {ASIOFalse, 7, ASE_OK, "Zerovanta Output 8"},
  };
  for (const auto &c : cases) {
    ASIOChannelInfo info{};
    info.isInput = c.isInput;
    info.channel = c.channel;
    EXPECT_EQ(driver->getChannelInfo(&info), c.expected) << c.channel;
    if (c.name == nullptr) continue;
    EXPECT_STREQ(info.name, c.name);
    EXPECT_EQ(info.type, ASIOSTFloat32LSB);
    EXPECT_EQ(info.isActive, ASIOFalse);
    EXPECT_EQ(info.channelGroup, 0);
  }
}

TEST_F(AsioDriver, NullOutPointersAreRefused) {
  driver = create();
  int32_t value = 0;
  EXPECT_EQ(driver->getChannels(nullptr, &value), ASE_InvalidParameter);
  EXPECT_EQ(driver->getLatencies(&value, nullptr), ASE_InvalidParameter);
  EXPECT_EQ(driver->getBufferSize(&value, &value, nullptr, &value), ASE_InvalidParameter);
  EXPECT_EQ(driver->getSampleRate(nullptr), ASE_InvalidParameter);
  EXPECT_EQ(driver->getClockSources(nullptr, &value), ASE_InvalidParameter);
  EXPECT_EQ(driver->getSamplePosition(nullptr, nullptr), ASE_InvalidParameter);
  EXPECT_EQ(driver->getChannelInfo(nullptr), ASE_InvalidParameter);
  EXPECT_EQ(driver->createBuffers(nullptr, 2, 96, nullptr), ASE_InvalidParameter);
  driver->getDriverName(nullptr);
  driver->getErrorMessage(nullptr);
}

TEST_F(AsioDriver, TransportAndFutureSelectors) {
  driver = create();
  EXPECT_EQ(driver->start(), ASE_NotPresent) << "no buffers yet";
  EXPECT_EQ(driver->stop(), ASE_OK);
  for (int32_t selector : {1, 2, 3, 9, 10, 11, static_cast<int32_t>(0xC41E5A37u)})
    EXPECT_EQ(driver->future(selector, nullptr), ASE_SUCCESS) << selector;
  for (int32_t selector : {0, 4, 5, 12, 0x23111961}) EXPECT_EQ(driver->future(selector, nullptr), ASE_NotPresent) << selector;
  EXPECT_EQ(driver->outputReady(), ASE_InvalidMode) << "no shared record yet";
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  ASIOSamples position{1, 1};
  ASIOTimeStamp stamp{1, 1};
  EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
  EXPECT_EQ(position.hi, 0u);
  EXPECT_EQ(position.lo, 0u);
  EXPECT_EQ(stamp.lo, 0u);
  ASIOSamples split = AAsio::splitSamplePosition(4294967296.0 + 5);
  EXPECT_EQ(split.hi, 1u);
  EXPECT_EQ(split.lo, 5u);
  split = AAsio::splitSamplePosition(4294967295.0);
  EXPECT_EQ(split.hi, 0u);
  EXPECT_EQ(split.lo, 4294967295u);
}

int32_t noTimeInfo(int32_t, int32_t, void *, double *) { return 0; }

TEST_F(AsioDriver, CreateBuffersRefusesAWrongSizeAndBadRecords) {
  driver = create();
  ASIOCallbacks callbacks{nullptr, nullptr, noTimeInfo, nullptr};
  ASIOBufferInfo infos[2] = {{ASIOTrue, 0, {nullptr, nullptr}}, {ASIOFalse, 0, {nullptr, nullptr}}};
  EXPECT_EQ(driver->outputReady(), ASE_InvalidMode) << "before any buffers";
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  EXPECT_EQ(driver->createBuffers(infos, 2, 128, &callbacks), ASE_InvalidMode);
  EXPECT_EQ(driver->createBuffers(infos, -1, 96, &callbacks), ASE_InvalidParameter);
  EXPECT_EQ(driver->createBuffers(infos, 2, 96, nullptr), ASE_InvalidParameter);
  EXPECT_EQ(infos[0].buffers[0], nullptr);
  EXPECT_EQ(driver->start(), ASE_NotPresent) << "callbacks were not taken";
  EXPECT_EQ(driver->init(nullptr), ASIOTrue) << "a second init starts no second thread";
  EXPECT_EQ(driver->createBuffers(infos, 2, 96, &callbacks), ASE_OK);
  EXPECT_NE(infos[0].buffers[0], nullptr);
}

TEST_F(AsioDriver, InitFailsAfterItsWaitsWithoutAMixerAndSucceedsOnceItIsBack) {
  ASSERT_TRUE(host.surpriseRemove(device));
  driver = create();
  double seconds = secondsOf([&] { EXPECT_EQ(driver->init(nullptr), ASIOFalse); });
  EXPECT_GE(seconds, 1.45) << "three waits of 500 ms";
  ASSERT_TRUE(host.replug(device));
  EXPECT_EQ(driver->init(nullptr), ASIOTrue);
}

TEST_F(AsioDriver, ControlPanelStartsTheSettingsProgramUnlessTheBuiltInDialogWasChosen) {
  root.makeDir("c/quil");
  root.writeFile("c/quil/Mixcenter.exe", "#!/bin/sh\necho started > \"$ZEROVANTA_ROOT/c/quil/started\"\n");
  ASSERT_EQ(::chmod(root.hostPath("c/quil/Mixcenter.exe").c_str(), 0700), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Quil\\Zerovanta", &key), ERROR_SUCCESS);
  const char path[] = "c:\\quil";
  ASSERT_EQ(RegSetValueExA(key, "InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE *>(path), sizeof path), ERROR_SUCCESS);
  RegCloseKey(key);

  driver = create();
  EXPECT_EQ(driver->future(static_cast<int32_t>(0xC41E5A37u), nullptr), ASE_SUCCESS);
  // The built-in dialog runs modally (headless here) until it is closed.
  uisim::setHeadless(true);
  ASIOError shown = ASE_NotPresent;
  std::thread panel([&] { shown = driver->controlPanel(); });
  HWND dialog = uisim::waitForTopWindow(10000);
  EXPECT_NE(dialog, nullptr);
  if (dialog != nullptr) uisim::postClose(dialog);
  panel.join();
  EXPECT_EQ(shown, ASE_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::ifstream(root.hostPath("c/quil/started")).good()) << "the built-in dialog's branch starts nothing";
  driver->Release();

  driver = create();
  EXPECT_EQ(driver->controlPanel(), ASE_OK);
  bool started = false;
  for (int i = 0; i < 100 && !started; ++i) {
    started = std::ifstream(root.hostPath("c/quil/started")).good();
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(started);
}

}  // namespace
