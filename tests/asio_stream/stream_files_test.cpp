// zerovanta stream --record and --play: what the host received, read back from the file, and what
// the mixer played from a file, frame by frame; files the driver cannot play are refused before
// anything streams.
#include <optional>

#include "counter_check.h"
#include "stream_command_fixture.h"
#include "wav_files.h"

namespace streamcommand {
namespace {

TEST_F(StreamCommand, ARecordingHoldsEveryInputFrameTheHostReceived) {
  audio().setCaptureSignal(sim::CaptureSignal::counter);
  const std::string summary = root.path() + "/record.json", wavPath = root.path() + "/inputs.wav";
  auto child = stream(summary, {"--record", wavPath});
  ASSERT_EQ(child->wait(), 0);
  const std::string text = readFile(summary);
  const WavContent wav = readWav(wavPath);
  EXPECT_EQ(wav.rate, 48000);
  ASSERT_EQ(wav.channels, 12);
  EXPECT_EQ(static_cast<long long>(wav.frames()), jsonNumber(text, "recordedFrames")) << text;
  EXPECT_EQ(jsonNumber(text, "recordOverrunFrames"), 0) << text;
  EXPECT_EQ(static_cast<long long>(wav.frames()), jsonNumber(text, "blocks") * jsonNumber(text, "blockFrames")) << text;
  EXPECT_GT(wav.frames(), 48000u) << text;
  const CounterCheck check = checkCounter(wav, static_cast<uint32_t>(jsonNumber(text, "blockFrames")));
  EXPECT_EQ(check.firstBreak, "");
  EXPECT_LT(check.lateFrames, wav.frames() / 100) << "input read late";
}

// A file of 8, 2 or 1 channels: its frames reach the mixer in order, each exactly once, on the
// first outputs; the outputs the file has no channel for stay silent.
class StreamPlay : public StreamCommand, public ::testing::WithParamInterface<int> {};

TEST_P(StreamPlay, EveryFrameOfTheFileReachesTheMixerOnceInOrder) {
  const int channels = GetParam();
  constexpr size_t kFrames = 24000;
  constexpr uint32_t kFirst = 4096;  // counter positions of the file: nothing in it is zero
  audio().setRecorderCapacity(1u << 19);
  const std::string summary = root.path() + "/play.json", wavPath = root.path() + "/outputs.wav";
  ASSERT_TRUE(writeWav(wavPath, 48000, channels, kFrames, [](size_t f, int c) {
    return sim::counterSample(kFirst + f, static_cast<uint32_t>(c));
  }));
  auto child = stream(summary, {"--play", wavPath});
  ASSERT_EQ(child->wait(), 0);
  const std::string text = readFile(summary);
  EXPECT_EQ(jsonNumber(text, "playedFrames"), static_cast<long long>(kFrames)) << text;
  EXPECT_EQ(jsonNumber(text, "playUnderrunFrames"), 0) << text;

  ASSERT_EQ(audio().oldestRetainedFrame(), 0u) << "the recorder kept every played frame";
  uint32_t next = kFirst;
  size_t fileFrames = 0;
  for (const sim::PlayedFrame &frame : audio().playedFrames(0, 1u << 19)) {
    bool silent = true;
    for (float s : frame.samples) silent = silent && s == 0.0f;
    if (silent) continue;
    for (int c = 0; c < 8; ++c) {
      if (c >= channels) {
        ASSERT_EQ(frame.samples[c], 0.0f) << "output " << c + 1 << " at frame " << frame.sequence;
        continue;
      }
      const std::optional<sim::CounterValue> value = sim::decodeCounterSample(frame.samples[c]);
      ASSERT_TRUE(value && value->channel == static_cast<uint32_t>(c)) << "frame " << frame.sequence;
      ASSERT_EQ(value->position, next) << "output " << c + 1 << " at frame " << frame.sequence;
    }
    ++next;
    ++fileFrames;
  }
  EXPECT_EQ(fileFrames, kFrames);
}

INSTANTIATE_TEST_SUITE_P(Channels, StreamPlay, ::testing::Values(8, 2, 1),
                         [](const auto &info) { return std::to_string(info.param) + "ch"; });

// Refused before anything streams: the mixer plays not a single frame.
struct RefusalCase {
  const char *name;
  int rate;      // 0: the file is not written at all
  int channels;  // -1: a text file under the name
  std::vector<std::string> extra;
  int status;
};

void PrintTo(const RefusalCase &c, std::ostream *out) { *out << c.name; }

class StreamRefusal : public StreamCommand, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StreamRefusal, NothingStreams) {
  const RefusalCase &c = GetParam();
  const std::string wavPath = root.path() + "/input.wav";
  if (c.channels < 0) {
    std::ofstream(wavPath) << "not a sound file\n";
  } else if (c.rate != 0) {
    ASSERT_TRUE(writeWav(wavPath, c.rate, c.channels, 4800, [](size_t, int) { return 0.25f; }));
  }
  std::vector<std::string> extra = c.extra;
  for (std::string &a : extra)
    if (a == "FILE") a = wavPath;
  auto child = stream(root.path() + "/summary.json", extra);
  EXPECT_EQ(child->wait(), c.status);
  EXPECT_EQ(audio().playedFrameCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StreamRefusal,
    ::testing::Values(RefusalCase{"OtherRate", 44100, 8, {"--play", "FILE"}, 1},
                      RefusalCase{"FourChannels", 48000, 4, {"--play", "FILE"}, 1},
                      RefusalCase{"NotASoundFile", 48000, -1, {"--play", "FILE"}, 1},
                      RefusalCase{"Missing", 0, 8, {"--play", "FILE"}, 1},
                      RefusalCase{"RecordingFolderMissing", 0, 8, {"--record", "/nonexistent-folder/x.wav"}, 1},
                      RefusalCase{"PlayWithATone", 48000, 8, {"--play", "FILE", "--tone", "440"}, 2}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace streamcommand
