// Real time, across a real client process: the driver served from this process (as the daemon
// serves it), the mixer capturing its counter signal, and stream_test_client following 10,000
// blocks. The client checks every record frame; this test checks every frame the mixer played:
// each frame the client wrote arrives exactly once, and ring frame p leaves with capture frame
// p - blockFrames: the driver's scheduling formula, not one block later (see the driver's README).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "child_process.h"
#include "hostsim/kernel_host.h"
#include "hostsim/published_host.h"
#include "sim/audio_endpoints.h"
#include "temp_root.h"
#include "vorflux/driver_interface.h"

namespace {

constexpr uint32_t kBlocks = 10000;
constexpr uint32_t kBlockFrames = 128;  // 2.67 ms blocks: 10,000 of them in under half a minute

std::map<std::string, std::string> readResults(const std::string &path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// One frame the mixer played after the first one that carried a client-written ring sequence.
struct PlayedSequence {
  uint64_t capturePosition;  // the capture frame it left with (same microframe, same index)
  uint32_t sequence;         // ring sequence number, modulo the counter period
  bool whole;                // all channels carry the same sequence (false: torn or never written)
};

// The ring sequence a played frame carries when all 8 channels agree; false for frames the
// client never wrote (zeros).
bool playedSequence(const sim::PlayedFrame &frame, uint32_t *sequence) {
  for (uint32_t c = 0; c < kPlaybackChannels; ++c) {
    const std::optional<sim::CounterValue> value = sim::decodeCounterSample(frame.samples[c]);
    if (!value || value->channel != c) return false;
    if (c == 0) *sequence = value->position;
    if (value->position != *sequence) return false;
  }
  return true;
}

TEST(RealTimeStream, TenThousandBlocksAcrossAClientProcessLoseAndDoubleNothing) {
  zvtest::TempRoot root;
  hostsim::KernelHost::Options options;
  options.serveInProcess = false;
  hostsim::KernelHost host(options);
  const int device = host.attach(sim::MixerVariant::normal);
  std::shared_ptr<sim::Mixer> mixer = host.mixer(device);
  ASSERT_NE(mixer, nullptr);
  sim::AudioEndpoints &audio = mixer->audio();
  audio.setCaptureSignal(sim::CaptureSignal::counter);
  hostsim::PublishedHost published(host);
  std::string error;
  ASSERT_TRUE(published.start(nullptr, &error)) << error;

  const uint32_t ringBlocks = 15;

  const std::string resultPath = root.path() + "/client.result";
  zvtest::ChildProcess client(zvtest::siblingProgram("stream_test_client"),
                              {std::to_string(kBlocks), std::to_string(kBlockFrames), resultPath});
  std::vector<PlayedSequence> played;
  played.reserve(static_cast<size_t>(kBlocks) * kBlockFrames);
  uint64_t next = 0;
  uint64_t recorderOverruns = 0;
  int status = -1000;
  for (int polls = 0; polls < 1200 && status == -1000; ++polls) {
    status = client.wait(100);
    // The recorder keeps the last 65,536 frames (1.3 s): drained every 100 ms.
    if (audio.oldestRetainedFrame() > next) recorderOverruns += 1;
    for (const sim::PlayedFrame &frame : audio.playedFrames(next, 1u << 16)) {
      next = frame.sequence + 1;
      uint32_t sequence = 0;
      const bool whole = playedSequence(frame, &sequence);
      // Silence before the client's first output is not part of the check; every frame after it is.
      if (!whole && played.empty()) continue;
      const uint64_t capture = audio.capturePositionBefore(frame.busFrame, frame.microframe) + frame.index;
      played.push_back({capture, sequence, whole});
    }
  }
  const std::map<std::string, std::string> results = readResults(resultPath);
  std::string summary;
  for (const auto &[key, value] : results) summary += key + "=" + value + " ";
  ASSERT_EQ(status, 0) << "client failed: " << summary;
  ASSERT_EQ(recorderOverruns, 0u);
  ASSERT_EQ(results.at("blocks"), std::to_string(kBlocks));
  EXPECT_EQ(results.at("recordMismatches"), "0");
  // Blocks the client saw too late to check (a scheduler hiccup of either process, a few in a
  // thousand on a busy machine, more under the sanitizers); the absolute positions of every later
  // block still prove that nothing was lost or doubled before them.
  EXPECT_LE(std::stoull(results.at("behind")), kBlocks / 20) << summary;
  EXPECT_EQ(results.at("stat1"), "0") << "IN transfers failed";
  EXPECT_EQ(results.at("stat2"), "0") << "empty IN packets";
  EXPECT_EQ(results.at("stat7"), "0") << "IN transfers without a block boundary";
  EXPECT_EQ(results.at("ringBlocks"), std::to_string(ringBlocks));
  EXPECT_NE(results.at("tails"), "0");
  const int64_t firstFrame = std::stoll(results.at("firstFramePosition"));
  ASSERT_GE(firstFrame, 0);

  // The driver schedules ring frame (k x blockFrames + t + outputOffsetFrames) while it captures
  // frame t of block k, i.e. stream capture frame (k - 1) x blockFrames + t, and the OUT transfer
  // plays outputDelayMs later, while the mixer captures outputOffsetFrames (= 48 x outputDelayMs by
  // default) frames further on. So the frame leaving with capture frame c (counted from the
  // stream's frame 0) carries ring frame c + blockFrames exactly. Frames are checked up to the
  // last ring frame the client wrote (the stream plays on a little after it stopped), and they
  // follow each other one by one, so no frame was lost or played twice.
  ASSERT_FALSE(played.empty());
  const uint64_t period = sim::kCounterPeriodFrames;
  // The counter positions wrap at 2^20 frames: place the stream's frame 0 on the mixer's own
  // position scale, just before the first frame played.
  const uint64_t streamStart =
      played.front().capturePosition - (played.front().capturePosition + period - firstFrame % period) % period;
  const uint64_t lastWritten = (std::stoull(results.at("lastBlock")) + 4) * kBlockFrames - 1;
  // Blocks whose output the client finished only after the next block had begun: their ring
  // frames may have been played before or during the write, carrying the previous pass round the
  // ring or, for a frame read while it was being written, channels of both passes.
  std::set<uint64_t> lateBlocks;
  std::stringstream lateList(results.at("lateWrites"));
  for (std::string block; std::getline(lateList, block, ',');) lateBlocks.insert(std::stoull(block));
  const uint64_t ringFrames = ringBlocks * kBlockFrames;
  uint64_t checked = 0;
  uint64_t wrong = 0;
  uint64_t stale = 0;
  uint64_t gaps = 0;
  for (size_t i = 0; i < played.size(); ++i) {
    const uint64_t expected = played[i].capturePosition - streamStart + kBlockFrames;
    if (expected > lastWritten) break;
    checked += 1;
    const uint64_t writer = expected / kBlockFrames - 3;  // the block whose output this ring frame is
    if (i > 0 && played[i].capturePosition != played[i - 1].capturePosition + 1 && gaps++ < 5) {
      ADD_FAILURE() << "capture position jumps at frame " << i << " by "
                    << static_cast<int64_t>(played[i].capturePosition - played[i - 1].capturePosition) << "; "
                    << summary;
    }
    const bool current = played[i].whole && played[i].sequence == expected % period;
    if (current) continue;
    // The previous pass: the frame written one ring earlier, or nothing on the first pass.
    const bool previousPass =
        played[i].whole && expected >= ringFrames && played[i].sequence == (expected - ringFrames) % period;
    if (lateBlocks.count(writer) != 0 && (previousPass || !played[i].whole)) {
      stale += 1;
      continue;
    }
    if (wrong++ < 5) {
      ADD_FAILURE() << "frame " << i << (played[i].whole ? " played " : " torn, channel 0 ")
                    << played[i].sequence << ", expected " << expected % period << "; " << summary;
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(gaps, 0u);
  // Late writes are the scheduler's doing and rare; the driver played what the ring held.
  EXPECT_LE(stale, static_cast<uint64_t>(kBlocks / 20) * kBlockFrames) << summary;
  EXPECT_GT(checked, static_cast<uint64_t>(kBlocks - 20) * kBlockFrames);

  published.stop();
  host.stop();
  std::string report;
  EXPECT_TRUE(host.accountingClean(&report)) << report;
}

}  // namespace
