// Two zerovanta stream processes at once, frame by frame: each plays a file and records its inputs.
// The mixer must play, for every frame, exactly the sum of one frame of each file, each file's
// frames in order and each once (whole blocks dropped, and the part of a block a late host's output
// missed, are counted: see FileFrames in counter_check.h); each host must receive the capture
// counter without a gap (see counter_check.h for input a busy machine made a host read late).
//
// Host A's file carries its frame number on output 1 and host B's on output 2, (n + 1) / 2^17;
// outputs 3-8 carry a part of each whose bits do not overlap (A in 2^-1..2^-8, B in 2^-9..2^-16),
// so the sum is exact, stays below 1 (no clipping) and names both frames it came from.
#include <cmath>
#include <optional>

#include "counter_check.h"
#include "stream_command_fixture.h"

namespace streamcommand {
namespace {

constexpr size_t kFileFrames = 72000;  // 1.5 s each: the two streams overlap for most of it
// A 20 ms buffer (288-frame blocks, 6 ms each): a virtual machine's processor can stop for 3 ms
// and more, which makes a host of 2 ms blocks late, and a late host legitimately loses frames.
constexpr const char *kBufferMs = "20";
constexpr long kBlockFrames = 288;
constexpr long kRingFrames = 15 * kBlockFrames;  // the driver's playback ring at that block size

float identity(size_t frame) { return static_cast<float>(frame + 1) / 131072.0f; }
float partOfA(size_t frame, int channel) { return static_cast<float>((frame * 7 + channel) % 256) / 256.0f; }
float partOfB(size_t frame, int channel) { return static_cast<float>((frame * 11 + channel) % 256) / 65536.0f; }

// The frame number an identity sample names; nothing for silence, -1 for a value no frame has.
std::optional<long> frameOf(float sample) {
  if (sample == 0.0f) return std::nullopt;
  const float scaled = sample * 131072.0f;
  if (scaled != std::floor(scaled) || scaled < 1.0f || scaled > static_cast<float>(kFileFrames)) return -1;
  return static_cast<long>(scaled) - 1;
}

TEST_F(StreamCommand, TwoHostsOutputsAreMixedSampleExactlyAndEachReceivesTheCounter) {
  audio().setCaptureSignal(sim::CaptureSignal::counter);
  audio().setRecorderCapacity(1u << 20);
  const std::string fileA = root.path() + "/a.wav", fileB = root.path() + "/b.wav";
  ASSERT_TRUE(writeWav(fileA, 48000, 8, kFileFrames, [](size_t f, int c) {
    return c == 0 ? identity(f) : c == 1 ? 0.0f : partOfA(f, c);
  }));
  ASSERT_TRUE(writeWav(fileB, 48000, 8, kFileFrames, [](size_t f, int c) {
    return c == 1 ? identity(f) : c == 0 ? 0.0f : partOfB(f, c);
  }));
  const std::string recordA = root.path() + "/ra.wav", recordB = root.path() + "/rb.wav";
  auto a = stream(root.path() + "/a.json", {"--buffer-ms", kBufferMs, "--play", fileA, "--record", recordA});
  auto b = stream(root.path() + "/b.json", {"--buffer-ms", kBufferMs, "--play", fileB, "--record", recordB});
  ASSERT_EQ(a->wait(), 0);
  ASSERT_EQ(b->wait(), 0);

  ASSERT_EQ(audio().oldestRetainedFrame(), 0u) << "the recorder kept every played frame";
  FileFrames hostA(kBlockFrames, kRingFrames), hostB(kBlockFrames, kRingFrames);
  size_t both = 0;
  for (const sim::PlayedFrame &frame : audio().playedFrames(0, 1u << 20)) {
    const std::optional<long> fa = frameOf(frame.samples[0]), fb = frameOf(frame.samples[1]);
    if (fa) hostA.see(*fa, frame.sequence);
    if (fb) hostB.see(*fb, frame.sequence);
    ASSERT_EQ(hostA.error + hostB.error, "");
    if (fa && fb) ++both;
    for (int c = 2; c < 8; ++c) {
      const float expected = (fa ? partOfA(static_cast<size_t>(*fa), c) : 0.0f) + (fb ? partOfB(static_cast<size_t>(*fb), c) : 0.0f);
      ASSERT_EQ(frame.samples[c], expected) << "output " << c + 1 << " at mixer frame " << frame.sequence;
    }
  }
  long late = 0;
  for (const char *summary : {"/a.json", "/b.json"}) late += jsonNumber(readFile(root.path() + summary), "late");
  for (const FileFrames *host : {&hostA, &hostB}) {
    EXPECT_EQ(host->next, static_cast<long>(kFileFrames)) << "the file played to its end";
    EXPECT_LE(host->dropped + host->lost, 4 * kBlockFrames) << "frames of one host's output lost";
    if (host->lost > 0) {
      EXPECT_GT(late, 0) << "a ring block played without its output although no host was late";
    }
  }
  EXPECT_GT(both, kFileFrames / 2) << "the two files overlapped at the mixer";

  for (const std::string &path : {recordA, recordB}) {
    const WavContent wav = readWav(path);
    ASSERT_EQ(wav.channels, 12) << path;
    EXPECT_GT(wav.frames(), kFileFrames) << path;
    const CounterCheck check = checkCounter(wav, kBlockFrames);
    EXPECT_EQ(check.firstBreak, "") << path;
    EXPECT_LT(check.lateFrames, wav.frames() / 100) << path << ": input read late";
  }
}

}  // namespace
}  // namespace streamcommand
