// ASIO hosts streaming in real time through AAsio, the kernel driver and the simulated mixer, all
// in this process: what reaches the mixer's output, the mix of several clients, and what the
// streaming thread does when a host stops, disposes, creates again or falls out of step.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>

#include "asio/asio_driver.h"
#include "asio/settings_key.h"
#include "control/buffer_setting.h"
#include "control/status_monitor.h"
#include "control/device_messages.h"
#include "hostsim/kernel_host.h"
#include "kmsim/accounting.h"
#include "sim/audio_endpoints.h"
#include "stream_host.h"
#include "temp_root.h"

namespace {

using asiostream::host;
using asiostream::StreamHost;
using asiostream::waitFor;

class AsioStream : public ::testing::Test {
 protected:
  AsioStream() {
    asiostream::resetHosts();
    device = kernel.attach(sim::MixerVariant::normal);
    monitor = uCreateQuilAudioDeviceInterfaceWrapper(false);
    // What the status monitor does for a process that finds the device's settings unsent.
    EXPECT_EQ(QZ17_set_buffer_millisecs(monitor, 8), 0);
  }
  ~AsioStream() override {
    for (int i = 0; i < asiostream::kHosts; ++i) {
      if (host(i).driver != nullptr) {
        EXPECT_EQ(host(i).release(), 0u);
      }
    }
    uDeleteDeviceInterfaceWrapper(monitor);
    kernel.stop();
  }
  sim::AudioEndpoints &audio() { return kernel.mixer(device)->audio(); }
  AsioInfo *info() { return uGetAsioInfo(monitor); }
  uint32_t activeClients() { return asioinfo::readWord(info(), offsetof(AsioInfo, activeClientCount)); }
  // Blocks some client dropped so far: those counted into the statistics and those not yet moved.
  uint32_t userSlips() {
    return asioinfo::readWord(info(), offsetof(AsioInfo, stats) + sizeof(uint32_t) * StatsWord::userSlips) +
           asioinfo::readWord(info(), offsetof(AsioInfo, userSlipAccumulator));
  }

  // Starts host i streaming `value` on output 1.
  void startHost(int i, float value) {
    StreamHost &h = host(i);
    h.value = value;
    ASSERT_TRUE(h.create(i));
    ASSERT_EQ(h.createBuffers(), ASE_OK);
    ASSERT_EQ(h.driver->start(), ASE_OK);
  }

  // Channel-1 values of the frames the mixer played from now on, over `seconds`: how many were
  // `expected` (within float tolerance), and how many were neither it nor silence.
  struct Played {
    size_t matching = 0;
    size_t other = 0;
    float firstOther = 0.0f;
  };
  Played playFor(double seconds, float expected) {
    const uint64_t from = audio().playedFrameCount();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Played played;
    for (const sim::PlayedFrame &frame : audio().playedFrames(from, 1u << 20)) {
      const float sample = frame.samples[0];
      if (std::fabs(sample - expected) < 1e-6f) {
        ++played.matching;
      } else if (sample != 0.0f) {
        if (played.other++ == 0) played.firstOther = sample;
      }
    }
    return played;
  }

  zvtest::TempRoot root;
  hostsim::KernelHost kernel;
  int device = 0;
  DeviceInterfaceWrapper *monitor = nullptr;
};

TEST_F(AsioStream, OneClientsSampleReachesTheMixerUnclipped) {
  startHost(0, 1.5f);
  ASSERT_TRUE(waitFor(5, [&] { return host(0).switches >= 50; }));
  const Played played = playFor(0.3, 1.5f);
  EXPECT_GT(played.matching, 48u * 200);
  EXPECT_EQ(played.other, 0u) << played.firstOther;
}

// Several clients: their outputs add up, clipped to 1.0; a client that delivers inside its
// callback is not counted twice.
struct MixCase {
  const char *name;
  float values[2];
  bool outputReadyInCallback[2];
  float expected;
};

class AsioStreamMix : public AsioStream, public ::testing::WithParamInterface<MixCase> {};

TEST_P(AsioStreamMix, TwoClientsMixSampleExactly) {
  const MixCase &mix = GetParam();
  for (int i = 0; i < 2; ++i) {
    host(i).outputReadyInCallback = mix.outputReadyInCallback[i];
    startHost(i, mix.values[i]);
  }
  ASSERT_TRUE(waitFor(5, [&] { return host(0).switches >= 50 && host(1).switches >= 50 && activeClients() == 2; }));
  const uint32_t slipsBefore = userSlips();
  const Played played = playFor(0.4, mix.expected);
  // A host more than a block late has its block's output dropped (a user slip): that block then
  // holds the other host's part alone. Nothing else may differ from the exact mix.
  const uint32_t slips = userSlips() - slipsBefore;
  EXPECT_GT(played.matching, 48u * 250);
  EXPECT_LE(played.other, slips * static_cast<size_t>(host(0).blockFrames))
      << played.firstOther << " with " << slips << " blocks dropped";
  EXPECT_LE(slips, 10u) << "a loaded machine makes a host late now and then, not every few blocks";
  EXPECT_EQ(host(0).outputReadyErrors + host(1).outputReadyErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AsioStreamMix,
                         ::testing::Values(MixCase{"ClippedAtOne", {0.75f, 0.75f}, {false, false}, 1.0f},
                                           MixCase{"Sum", {0.25f, 0.125f}, {false, false}, 0.375f},
                                           MixCase{"OutputReadyInsideTheCallbackOnce", {0.25f, 0.25f}, {true, false}, 0.5f}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AsioStream, TheAccumulatorAndMixCountsAreZeroWhileTwoClientsStream) {
  startHost(0, 0.75f);
  startHost(1, 0.75f);
  ASSERT_TRUE(waitFor(5, [&] { return host(1).switches >= 50 && activeClients() == 2; }));
  host(0).release();
  host(1).release();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (uint32_t w = 0; w < kMaxRingBlocks; ++w) EXPECT_EQ(asioinfo::blockMixCount(info(), w), 0u) << "ring block " << w;
}

TEST_F(AsioStream, StopKeepsTheSetUpAndTheStreamingFlagUntilDispose) {
  startHost(0, 0.5f);
  ASSERT_TRUE(waitFor(5, [&] { return host(0).switches >= 10; }));
  ASSERT_EQ(host(0).driver->stop(), ASE_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int switches = host(0).switches;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(host(0).switches, switches) << "no buffer switch while stopped";
  EXPECT_EQ(activeClients(), 1u);
  ASSERT_EQ(host(0).driver->start(), ASE_OK);
  EXPECT_TRUE(waitFor(5, [&] { return host(0).switches >= switches + 20; })) << "starting again streams";
  ASSERT_EQ(host(0).driver->disposeBuffers(), ASE_OK);
  EXPECT_TRUE(waitFor(5, [&] { return activeClients() == 0; }));
}

// Every buffer-size change disposes and creates again: the new creation gets a set-up of its own
// and streams (the driver accepts a new kIoCtlInitBuffers only after the old one was released).
TEST_F(AsioStream, DisposeAndCreateAgainStreamsAgain) {
  startHost(0, 0.5f);
  ASSERT_TRUE(waitFor(5, [&] { return host(0).switches >= 10; }));
  StreamHost &h = host(0);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(h.driver->stop(), ASE_OK);
    ASSERT_EQ(h.driver->disposeBuffers(), ASE_OK);
    ASSERT_EQ(h.createBuffers(), ASE_OK) << "round " << round;
    const int switches = h.switches;
    ASSERT_EQ(h.driver->start(), ASE_OK);
    EXPECT_TRUE(waitFor(5, [&] { return h.switches >= switches + 20; })) << "round " << round;
  }
  EXPECT_EQ(h.resets, 0);
  const Played played = playFor(0.3, 0.5f);
  EXPECT_GT(played.matching, 48u * 200);
  EXPECT_EQ(played.other, 0u) << played.firstOther;
}

// A host that stopped is still counted as streaming: the other client's output keeps playing.
TEST_F(AsioStream, AStoppedClientDoesNotSilenceTheOthersMix) {
  startHost(0, 0.25f);
  startHost(1, 0.5f);
  ASSERT_TRUE(waitFor(5, [&] { return host(1).switches >= 50 && activeClients() == 2; }));
  ASSERT_EQ(host(1).driver->stop(), ASE_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(activeClients(), 2u);
  const Played played = playFor(0.4, 0.25f);
  EXPECT_GT(played.matching, 48u * 250);
  EXPECT_EQ(played.other, 0u) << played.firstOther;
}

// One mapping that fails at the first set-up costs a retry, not the object.
TEST_F(AsioStream, AFailedMappingAtSetUpIsRetriedAndStreams) {
  kmsim::failNth(kmsim::Fault::UserMapping, 1);
  startHost(0, 0.5f);
  kmsim::clearFaults();
  EXPECT_TRUE(waitFor(5, [&] { return host(0).switches >= 50; }));
  EXPECT_EQ(host(0).resets, 0);
}

TEST_F(AsioStream, ABlockSizeChangeGivesOneMoreSwitchThenResetRequestsUntilDispose) {
  startHost(0, 0.5f);
  ASSERT_TRUE(waitFor(5, [&] { return host(0).switches >= 10; }));
  ASSERT_TRUE(SendDeviceValue(monitor, static_cast<int32_t>(kDevMsgBlockSamples), static_cast<int32_t>(kDevMsgSet), 192, nullptr));
  ASSERT_TRUE(waitFor(5, [&] { return host(0).resets >= 1; }));
  const int switches = host(0).switches;
  EXPECT_TRUE(waitFor(3, [&] { return host(0).resets >= 2; })) << "repeated every second";
  EXPECT_EQ(host(0).switches, switches) << "no switch after the bail";
  host(0).release();
}

TEST_F(AsioStream, ReleaseWithoutDisposeWhileStreamingEndsCleanly) {
  startHost(0, 0.5f);
  ASSERT_TRUE(waitFor(5, [&] { return host(0).switches >= 10; }));
  EXPECT_EQ(host(0).driver->Release(), 0u);
  host(0).driver = nullptr;
  EXPECT_EQ(host(0).resets, 0) << "no reset request reaches a host that releases the driver";
  // The driver let the old client go: a new object streams alone, its output unmixed.
  startHost(1, 0.5f);
  ASSERT_TRUE(waitFor(5, [&] { return host(1).switches >= 50; }));
  const Played played = playFor(0.3, 0.5f);
  EXPECT_GT(played.matching, 48u * 200);
  EXPECT_EQ(played.other, 0u) << played.firstOther;
}

// Host 0 streams 0.25 on output 1; host 1 joins with 0.5 and leaves again. The value runs the mixer
// played on output 1 from just before the join to well after the leave.
class AsioStreamJoin : public AsioStream {
 protected:
  std::vector<std::pair<float, size_t>> joinAndLeave() {
    startHost(0, 0.25f);
    EXPECT_TRUE(waitFor(5, [&] { return host(0).switches >= 100; }));
    const uint64_t from = audio().playedFrameCount();
    startHost(1, 0.5f);
    EXPECT_TRUE(waitFor(5, [&] { return host(1).switches >= 100 && activeClients() == 2; }));
    EXPECT_EQ(host(1).release(), 0u);
    const int switches = host(0).switches;
    EXPECT_TRUE(waitFor(5, [&] { return host(0).switches >= switches + 100; }));
    EXPECT_EQ(host(0).resets + host(1).resets, 0);
    std::vector<std::pair<float, size_t>> runs;
    for (const sim::PlayedFrame &frame : audio().playedFrames(from, 1u << 20)) {
      if (runs.empty() || runs.back().first != frame.samples[0]) runs.push_back({frame.samples[0], 0});
      ++runs.back().second;
    }
    return runs;
  }
  static std::string describe(const std::vector<std::pair<float, size_t>> &runs) {
    std::string seen;
    for (const auto &run : runs) seen += std::to_string(run.first) + " x" + std::to_string(run.second) + "; ";
    return seen;
  }
};

// The joining host's set-up leaves the shared rings alone while the first host streams: the first
// host is never silenced, and once the second has left it plays alone again from one boundary on.
TEST_F(AsioStreamJoin, AHostJoiningARunningStreamNeverSilencesItAndLeavesItAtOneBoundary) {
  const auto runs = joinAndLeave();
  ASSERT_GE(runs.size(), 3u) << describe(runs);
  EXPECT_EQ(runs.front().first, 0.25f) << describe(runs);
  for (const auto &run : runs) EXPECT_NE(run.first, 0.0f) << describe(runs);
  EXPECT_EQ(runs[runs.size() - 2].first, 0.75f) << "the mix up to the leave: " << describe(runs);
  EXPECT_EQ(runs.back().first, 0.25f) << describe(runs);
}

// The join at one boundary as well: first host alone, then the sum, with no block in between that
// lacks one host's part or holds it twice.
TEST_F(AsioStreamJoin, AHostJoiningARunningStreamChangesTheMixAtOneBoundary) {
  const auto runs = joinAndLeave();
  ASSERT_EQ(runs.size(), 3u) << describe(runs);
  EXPECT_EQ(runs[0].first, 0.25f) << describe(runs);
  EXPECT_EQ(runs[1].first, 0.75f) << describe(runs);
  EXPECT_EQ(runs[2].first, 0.25f) << describe(runs);
}

// A host that starts long after it created its buffers follows the driver from its start: it has
// no blocks to catch up on, so the driver counts no user slip for it (one per block a host
// drops; a loaded machine may make a host late now and then, hence the small allowance).
TEST_F(AsioStream, AHostStartingLongAfterItsSetUpAddsNoUserSlips) {
  startHost(0, 0.25f);
  ASSERT_TRUE(waitFor(5, [&] { return host(0).switches >= 50; }));
  StreamHost &late = host(1);
  late.value = 0.5f;
  ASSERT_TRUE(late.create(1));
  ASSERT_EQ(late.createBuffers(), ASE_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const uint32_t before = userSlips();
  ASSERT_EQ(late.driver->start(), ASE_OK);
  ASSERT_TRUE(waitFor(5, [&] { return late.switches >= 50; }));
  EXPECT_LT(userSlips() - before, 8u) << "catching up on the blocks since a 600 ms old set-up adds thousands";
}

// After a resume from sleep the status monitor restarts streaming (the buffer length sent away and
// back); the streaming thread's next wait then finds no new block and asks its host for a reset. A
// firmware update keeps the monitor away from the device for as long, which counts the same. When
// the thread happens to see the length in between, it bails and repeats its request until the host
// answers; a host that answers as a good host does (stop, dispose, create, start) streams on and is
// asked no more.
TEST_F(AsioStream, AStatusMonitorRestartAsksTheHostForAResetAndAnAnsweringHostStreamsOn) {
  startHost(0, 0.5f);
  StreamHost &h = host(0);
  ASSERT_TRUE(waitFor(5, [&] { return h.switches >= 50; }));
  const uint32_t restarts = uGetStreamingRestartCount();
  uSetFirmwareUpdateInProgress(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(5500));
  uSetFirmwareUpdateInProgress(false);
  ASSERT_TRUE(waitFor(5, [&] { return uGetStreamingRestartCount() == restarts + 1; }));
  ASSERT_TRUE(waitFor(3, [&] { return h.resets >= 1; })) << "the restart reaches the host";

  ASSERT_EQ(h.driver->stop(), ASE_OK);
  ASSERT_EQ(h.driver->disposeBuffers(), ASE_OK);
  ASSERT_EQ(h.createBuffers(), ASE_OK);
  ASSERT_EQ(h.driver->start(), ASE_OK);
  const int resetsAnswered = h.resets;
  const int switches = h.switches;
  EXPECT_TRUE(waitFor(5, [&] { return h.switches >= switches + 200; })) << "streaming goes on";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(h.resets, resetsAnswered) << "no request after the host answered";
}

TEST_F(AsioStream, WithTheBoostTheStreamingThreadNegotiatesAndRegisters) {
  startHost(0, 0.5f);
  ASSERT_TRUE(waitFor(5, [&] { return host(0).switches >= 10; }));
  EXPECT_EQ(asioinfo::readByte(info(), offsetof(AsioInfo, elevatedPriorityReady)), 1u);
  // A second client finds the offset committed and only registers.
  startHost(1, 0.25f);
  EXPECT_TRUE(waitFor(5, [&] { return host(1).switches >= 10; }));
}

}  // namespace
