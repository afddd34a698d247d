// The daemon vorfluxd as its own process, with this test process as its client.
#include "host_test_support.h"

#include "hostsim/admin_client.h"
#include "vorflux/driver_interface.h"
#include "win32sim/device_rendezvous.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace {

class Daemon : public ::testing::Test {
 protected:
  void start(const std::vector<std::string> &args = {}) {
    daemon_ = std::make_unique<zvtest::ChildProcess>(zvtest::siblingProgram("vorfluxd"), args);
    ASSERT_TRUE(hosttest::eventually([] { return win32sim::daemonRunning(); }));
  }
  static std::string admin(const std::string &command) {
    std::string reply;
    uint32_t status = 1;
    EXPECT_TRUE(hostsim::sendAdminCommand(command, &reply, &status)) << reply;
    EXPECT_EQ(status, 0u) << reply;
    return reply;
  }
  static DWORD clientIdError(HANDLE device) {
    uint32_t id = 0;
    DWORD returned = 0;
    return DeviceIoControl(device, kIoCtlGetClientId, nullptr, 0, &id, sizeof(id), &returned, nullptr)
               ? 0
               : GetLastError();
  }

  zvtest::TempRoot root_;
  std::unique_ptr<zvtest::ChildProcess> daemon_;
};

TEST_F(Daemon, ServesOnlyItsOwnerAndStopsCleanly) {
  start();
  ASSERT_TRUE(hosttest::eventually([] { return hosttest::presentInterfaceCount() == 1; }));
  struct stat folder {}, socket {};
  ASSERT_EQ(::stat(win32sim::kernelHostFolder().c_str(), &folder), 0);
  ASSERT_EQ(::stat(win32sim::daemonSocketPath().c_str(), &socket), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(socket.st_mode & 0777, 0600u);

  HANDLE device = hosttest::openFirstInterface();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(clientIdError(device), 0u);

  admin("unplug");
  EXPECT_EQ(clientIdError(device), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(hosttest::presentInterfaceCount(), 0u);
  admin("replug");
  HANDLE fresh = hosttest::openFirstInterface();
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  EXPECT_EQ(clientIdError(fresh), 0u);
  admin("sleep");
  admin("resume");
  EXPECT_EQ(clientIdError(fresh), 0u);
  EXPECT_TRUE(CloseHandle(device));
  EXPECT_TRUE(CloseHandle(fresh));

  zvtest::ChildProcess stop(zvtest::siblingProgram("vorfluxd"), {"--stop"});
  EXPECT_EQ(stop.wait(), 0);
  EXPECT_EQ(daemon_->wait(), 0);  // 0: kernel accounting was zero after the shutdown
  EXPECT_FALSE(win32sim::daemonRunning());
}

TEST_F(Daemon, CommandLineStopsStartsDisablesAndEnablesTheDevice) {
  start();
  ASSERT_TRUE(hosttest::eventually([] { return hosttest::presentInterfaceCount() == 1; }));
  auto vorfluxd = [](const std::vector<std::string> &args) {
    zvtest::ChildProcess tool(zvtest::siblingProgram("vorfluxd"), args);
    return tool.wait();
  };
  HANDLE device = hosttest::openFirstInterface();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  EXPECT_NE(vorfluxd({"start-device"}), 0);  // a running device is not stopped
  EXPECT_EQ(vorfluxd({"stop-device", "1"}), 0);
  EXPECT_NE(admin("status").find(" stopped "), std::string::npos);
  EXPECT_EQ(clientIdError(device), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(vorfluxd({"start-device", "1"}), 0);
  EXPECT_TRUE(CloseHandle(device));
  HANDLE fresh = hosttest::openFirstInterface();
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  EXPECT_EQ(clientIdError(fresh), 0u);
  EXPECT_TRUE(CloseHandle(fresh));

  EXPECT_EQ(vorfluxd({"disable"}), 0);
  EXPECT_NE(admin("status").find(" disabled "), std::string::npos);
  EXPECT_EQ(hosttest::presentInterfaceCount(), 0u);
  EXPECT_EQ(vorfluxd({"enable"}), 0);
  ASSERT_TRUE(hosttest::eventually([] { return hosttest::presentInterfaceCount() == 1; }));
  fresh = hosttest::openFirstInterface();
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
  EXPECT_EQ(clientIdError(fresh), 0u);
  EXPECT_TRUE(CloseHandle(fresh));

  admin("stop");
  EXPECT_EQ(daemon_->wait(), 0);  // 0: kernel accounting was zero after the shutdown
}

TEST_F(Daemon, ThreadsSharingOneHandleKeepTheirConversationsApart) {
  start();
  ASSERT_TRUE(hosttest::eventually([] { return hosttest::presentInterfaceCount() == 1; }));
  HANDLE device = hosttest::openFirstInterface();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  uint32_t expected = 0;
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(device, kIoCtlGetClientId, nullptr, 0, &expected, sizeof(expected), &returned, nullptr));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        uint32_t id = ~0u;
        DWORD bytes = 0;
        if (!DeviceIoControl(device, kIoCtlGetClientId, nullptr, 0, &id, sizeof(id), &bytes, nullptr) ||
            id != expected || bytes != 4) {
          ++wrong;
        }
      }
    });
  }
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(CloseHandle(device));
}

TEST_F(Daemon, KilledDaemonFailsCallsWithDeviceGone) {
  start();
  ASSERT_TRUE(hosttest::eventually([] { return hosttest::presentInterfaceCount() == 1; }));
  HANDLE device = hosttest::openFirstInterface();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  daemon_->kill(SIGKILL);
  EXPECT_EQ(daemon_->wait(), -SIGKILL);
  EXPECT_EQ(clientIdError(device), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
  EXPECT_EQ(clientIdError(device), static_cast<DWORD>(ERROR_DEV_NOT_EXIST));
  EXPECT_EQ(hosttest::presentInterfaceCount(), 0u);  // its records died with its lock
  EXPECT_EQ(hosttest::openFirstInterface(), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(device));
}

TEST_F(Daemon, FullSpeedMixerIsNotServedAndASecondDaemonIsRefused) {
  start({"--variant", "full-speed"});
  ASSERT_TRUE(hosttest::eventually([] {
    std::string reply;
    uint32_t status = 0;
    return hostsim::sendAdminCommand("status", &reply, &status) && reply.find("not-started") != std::string::npos;
  }));
  EXPECT_EQ(hosttest::presentInterfaceCount(), 0u);
  zvtest::ChildProcess second(zvtest::siblingProgram("vorfluxd"), {});
  EXPECT_EQ(second.wait(), 1);
  daemon_->kill(SIGTERM);
  EXPECT_EQ(daemon_->wait(), 0);
}

}  // namespace
