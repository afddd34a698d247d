// Surprise removal, plug and play stop and system sleep, each 20 times, with a streaming client
// waiting on its buffer-ready event and another client sending device messages throughout. Every
// client must be woken with the right state, nothing may wait past a bound, and the kernel
// accounting must read zero once the device goes. The figures are printed for the record.
#include "host_test_support.h"

#include "kmsim/accounting.h"
#include "kmsim/host.h"
#include "vorflux/driver_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using hosttest::openFirstInterface;

constexpr int kCycles = 20;
constexpr DWORD kWakeBoundMs = 2000;      // a client must be woken well within this
constexpr double kControlBoundMs = 500;   // no I/O control may take longer during sleep

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

enum class Action { surpriseRemoval, stop, sleep };

const char *actionName(Action action) {
  switch (action) {
    case Action::surpriseRemoval: return "surprise removal";
    case Action::stop: return "plug and play stop";
    case Action::sleep: return "sleep";
  }
  return "?";
}

// A client streaming on its own handle: waits on its event until a wake finds streaming
// disabled, and reads deviceGone right after that wake.
class StreamingClient {
 public:
  StreamingClient() : event_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
  ~StreamingClient() {
    if (thread_.joinable()) thread_.join();
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    CloseHandle(event_);
  }

  // Opens, initialises and waits for two blocks; false when any of it fails.
  bool start() {
    device_ = openFirstInterface();
    if (device_ == INVALID_HANDLE_VALUE) return false;
    InitBuffersIn in{reinterpret_cast<uint64_t>(event_)};
    DWORD returned = 0;
    if (!DeviceIoControl(device_, kIoCtlInitBuffers, &in, sizeof(in), &buffers_, sizeof(buffers_), &returned, nullptr))
      return false;
    // As the DLL's streaming thread: its block size, then audio for this client.
    if (!setValue(kDevMsgBlockSamples, kBlockFrames) || !setValue(kDevMsgClientStreaming, 1)) return false;
    for (int block = 0; block < 2; ++block) {
      if (WaitForSingleObject(event_, kWakeBoundMs) != WAIT_OBJECT_0) return false;
    }
    thread_ = std::thread([this] { waitForStop(); });
    return true;
  }
  void join() { thread_.join(); }

  bool woken = false;
  Clock::time_point wokenAt;
  uint8_t deviceGone = 9;
  uint32_t streaming = 9;

 private:
  static constexpr uint32_t kBlockFrames = 128;

  bool setValue(uint32_t id, uint32_t value) {
    DeviceMessageIn in{id, kDevMsgSet, {}};
    std::memcpy(in.value, &value, sizeof(value));
    DeviceMessageOut out{};
    DWORD returned = 0;
    return DeviceIoControl(device_, kIoCtlDeviceMessage, &in, sizeof(in), &out, sizeof(out), &returned, nullptr) != 0;
  }

  void waitForStop() {
    const auto *info = reinterpret_cast<const AsioInfo *>(buffers_.asioInfo);
    while (WaitForSingleObject(event_, kWakeBoundMs) == WAIT_OBJECT_0) {
      streaming = info->isStreamingEnabled;
      deviceGone = info->deviceGone;
      if (streaming == 0) {
        wokenAt = Clock::now();
        woken = true;
        return;
      }
    }
  }

  HANDLE event_;
  HANDLE device_ = INVALID_HANDLE_VALUE;
  InitBuffersOut buffers_{};
  std::thread thread_;
};

// A client sending device messages back to back (one the shared record answers, one that needs
// the mixer), each timed by when it started.
class MessageClient {
 public:
  struct Sent {
    Clock::time_point started;
    double ms;
  };

  bool start() {
    device_ = openFirstInterface();
    if (device_ == INVALID_HANDLE_VALUE) return false;
    sent_.reserve(100000);
    thread_ = std::thread([this] {
      DeviceMessageIn requests[] = {{65, kDevMsgGet, {}}, {69, kDevMsgGet, {}}};
      for (uint32_t i = 0; !stop_.load(); ++i) {
        DeviceMessageOut reply{};
        DWORD returned = 0;
        const Clock::time_point started = Clock::now();
        BOOL ok = DeviceIoControl(device_, kIoCtlDeviceMessage, &requests[i % 2], sizeof(requests[0]), &reply,
                                  sizeof(reply), &returned, nullptr);
        if (!ok && GetLastError() == ERROR_INVALID_HANDLE) gone_.store(true);  // the device went
        if (sent_.size() < sent_.capacity()) sent_.push_back({started, msBetween(started, Clock::now())});
        count_.fetch_add(1);
        if (gone_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    return true;
  }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    CloseHandle(device_);
    device_ = INVALID_HANDLE_VALUE;
  }
  ~MessageClient() { stop(); }
  size_t count() const { return count_.load(); }
  // The worst time of the messages started within [from, to).
  double worstStartedWithin(Clock::time_point from, Clock::time_point to, size_t *inWindow) const {
    double worst = 0;
    *inWindow = 0;
    for (const Sent &s : sent_) {
      if (s.started < from || s.started >= to) continue;
      ++*inWindow;
      worst = std::max(worst, s.ms);
    }
    return worst;
  }

 private:
  HANDLE device_ = INVALID_HANDLE_VALUE;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> gone_{false};
  std::atomic<size_t> count_{0};
  std::vector<Sent> sent_;
};

struct Figures {
  int cycles = 0;
  double worstWakeMs = 0;
  double worstSleepControlMs = 0;
  size_t sleepControls = 0;
};

class PnpPowerLoop : public ::testing::Test {
 protected:
  void SetUp() override { device_ = host_.attach(sim::MixerVariant::normal); }
  void TearDown() override {
    host_.stop();
    std::string report;
    EXPECT_TRUE(host_.accountingClean(&report)) << report;
    EXPECT_EQ(kmsim::outstandingAllocations(), 0u);
  }

  // One cycle of action with a streaming client and messages in flight; then the device is
  // brought back and serves a fresh client.
  void cycle(Action action, Figures *figures) {
    SCOPED_TRACE(actionName(action));
    StreamingClient streamer;
    ASSERT_TRUE(streamer.start());
    MessageClient messages;
    ASSERT_TRUE(messages.start());
    ASSERT_TRUE(hosttest::eventually([&] { return messages.count() >= 2; }, 2000));

    const Clock::time_point acted = Clock::now();
    switch (action) {
      case Action::surpriseRemoval: ASSERT_TRUE(host_.surpriseRemove(device_)); break;
      case Action::stop: ASSERT_TRUE(host_.stopDevice(device_)); break;
      case Action::sleep: ASSERT_TRUE(host_.sleep()); break;
    }
    const Clock::time_point done = Clock::now();
    if (action == Action::sleep) {
      // Keep the device asleep until a few messages were answered or refused meanwhile.
      const size_t before = messages.count();
      EXPECT_TRUE(hosttest::eventually([&] { return messages.count() >= before + 4; }, 2000))
          << "device messages wait for the wake";
    }
    streamer.join();
    ASSERT_TRUE(streamer.woken) << "the streaming client was not woken";
    EXPECT_EQ(streamer.streaming, 0u);
    EXPECT_EQ(+streamer.deviceGone, action == Action::sleep ? 0 : 1);
    figures->worstWakeMs = std::max(figures->worstWakeMs, msBetween(acted, streamer.wokenAt));

    const Clock::time_point restoring = Clock::now();
    switch (action) {
      case Action::surpriseRemoval: ASSERT_TRUE(host_.replug(device_)); break;
      case Action::stop: ASSERT_TRUE(host_.startDevice(device_)); break;
      case Action::sleep: ASSERT_TRUE(host_.resume()); break;
    }
    messages.stop();
    if (action == Action::sleep) {
      size_t inWindow = 0;
      figures->worstSleepControlMs =
          std::max(figures->worstSleepControlMs, messages.worstStartedWithin(done, restoring, &inWindow));
      figures->sleepControls += inWindow;
    }
    ++figures->cycles;
  }

  void expectNoDeviceObjectLeft(Action action) {
    // The removed object goes with its clients' last handles: one device object, the new one.
    if (action == Action::surpriseRemoval) {
      EXPECT_EQ(kmsim::liveDeviceCount(), 1u);
    }
  }

  void report(Action action, const Figures &figures) {
    std::printf("[ figures  ] %s: %d cycles, worst wake %.2f ms", actionName(action), figures.cycles,
                figures.worstWakeMs);
    if (action == Action::sleep) {
      std::printf(", worst I/O control during sleep %.2f ms over %zu controls", figures.worstSleepControlMs,
                  figures.sleepControls);
    }
    std::printf("\n");
    RecordProperty("cycles", figures.cycles);
    RecordProperty("worstWakeMicroseconds", static_cast<int>(figures.worstWakeMs * 1000));
    EXPECT_LT(figures.worstWakeMs, kWakeBoundMs);
    EXPECT_LT(figures.worstSleepControlMs, kControlBoundMs);
  }

  void run(Action action) {
    Figures figures;
    for (int i = 0; i < kCycles && !HasFatalFailure(); ++i) {
      cycle(action, &figures);
      expectNoDeviceObjectLeft(action);
    }
    report(action, figures);
  }

  zvtest::TempRoot root_;
  hostsim::KernelHost host_;
  int device_ = 0;
};

TEST_F(PnpPowerLoop, SurpriseRemovalTwentyTimes) { run(Action::surpriseRemoval); }
TEST_F(PnpPowerLoop, StopAndStartTwentyTimes) { run(Action::stop); }
TEST_F(PnpPowerLoop, SleepAndWakeTwentyTimes) { run(Action::sleep); }

}  // namespace
