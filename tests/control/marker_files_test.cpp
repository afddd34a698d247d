// The diagnostic marker files, applied by the status monitor once it has the shared record.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "asio/device_wrapper.h"
#include "asio/settings_key.h"
#include "control/control_api.h"
#include "mixer_fixture.h"
#include "vorflux/asio_info_access.h"

namespace {

class MarkerFiles : public testing::Test {
 protected:
  void open() {
    handle = QZ17_open();
    info = uGetAsioInfo(static_cast<DeviceInterfaceWrapper *>(handle));
    ASSERT_NE(info, nullptr);
  }
  ~MarkerFiles() override { QZ17_close(handle); }
  bool exists(const std::string &relative) {
    struct stat st{};
    return ::stat(fixture.root.hostPath(relative).c_str(), &st) == 0;
  }
  zvtest::MixerFixture fixture;
  void *handle = nullptr;
  AsioInfo *info = nullptr;
};

TEST_F(MarkerFiles, SwitchFilesSetTheirRecordBytes) {
  fixture.root.makeDir("c/temp");
  fixture.root.writeFile("c/temp/QuilKernelLoopback.flag", "");
  fixture.root.writeFile("c/temp/QuilAsioNotifyTiming.flag", "");
  // A switch whose file is absent is cleared, whatever another process left there.
  DeviceInterfaceWrapper *other = uCreateQuilAudioDeviceInterfaceWrapper(false);
  AsioInfo *before = uGetAsioInfo(other);
  ASSERT_NE(before, nullptr);
  before->eraseBuffers = 1;
  uDeleteDeviceInterfaceWrapper(other);
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(zvtest::eventually([&] { return info->kernelLoopback == 1; }));
  EXPECT_EQ(info->asioNotifyTiming, 1);
  EXPECT_EQ(info->eraseBuffers, 0);
}

TEST_F(MarkerFiles, SchedulingOverridesAreReadOnceAndTheFileGoes) {
  fixture.root.makeDir("c/temp");
  const unsigned char words[] = {6, 0, 0, 0, 3, 0, 0, 0};  // two of the three words
  fixture.root.writeFile("c/temp/QuilOverrideSchedulingParams.flag", std::string(words, words + sizeof words));
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(zvtest::eventually([&] { return !exists("c/temp/QuilOverrideSchedulingParams.flag"); }));
  EXPECT_EQ(asioinfo::readWord(info, offsetof(AsioInfo, maxPendingReadsOverride)), 6u);
  EXPECT_EQ(asioinfo::readWord(info, offsetof(AsioInfo, outputDelayOverride)), 3u);
  EXPECT_EQ(asioinfo::readWord(info, offsetof(AsioInfo, outputOffsetOverride)), 0u);
  EXPECT_EQ(uReadBufferSizeMillisecs(), 8u);  // the restart went to 9 ms and back
}

TEST_F(MarkerFiles, TheLogMonitorScriptGetsTheLogNameAsItsOneArgument) {
  fixture.root.makeDir("c/temp/monitor");
  fixture.root.writeFile("c/temp/QuilAutoLaunchLog.flag", "");
  fixture.root.writeFile("c/temp/monitor/monitor.bat", "#!/bin/sh\necho \"$#:$1\" > started.txt\n");
  ::chmod(fixture.root.hostPath("c/temp/monitor/monitor.bat").c_str(), 0700);
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(zvtest::eventually([&] { return exists("c/temp/monitor/started.txt"); }));
  // The log never opened in this process (no marker at its first message): an empty name.
  ASSERT_TRUE(zvtest::eventually([&] { return fixture.root.readFile("c/temp/monitor/started.txt") == "0:\n"; }));
}

}  // namespace
