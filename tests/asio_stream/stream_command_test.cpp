// zerovanta stream as ASIO host processes: the round trip the timing contract predicts, two
// hosts streaming at once, and the wake-up histogram a benchmark merges over hosts.
#include <algorithm>
#include <cstdint>
#include <map>

#include "stream_command_fixture.h"

namespace streamcommand {
namespace {

// Output written for block n plays from ring block n + 3, whose frames leave one block after the
// capture frames of the same position: three blocks. The part of the buffer length that the block
// size does not cover (length mod 3 ms above 3 ms) is extra output delay; then the mixer's own
// latency. The cases run one after another on one device, each with the length of its own: the
// driver keeps what the previous process told it, so each process has to tell it its own.
struct RoundTripCase {
  const char *bufferMs;  // "" keeps the preference unset (8 ms)
  long long blockFrames;
  long long extraMs;
};

TEST_F(StreamCommand, RoundTripIsThreeBlocksPlusExtraOutputDelayPlusTheDeviceLatency) {
  const RoundTripCase cases[] = {{"", 96, 2}, {"6", 96, 0}, {"10", 144, 1}, {"8", 96, 2}};
  int run = 0;
  for (const RoundTripCase &c : cases) {
    const std::string summary = root.path() + "/run" + std::to_string(run++) + ".json";
    // Three seconds: a marker goes out once a second, and one that a late block lost leaves the
    // others to measure.
    std::vector<std::string> extra{"--input-to-output", "--seconds", "3"};
    if (*c.bufferMs != '\0') extra.insert(extra.end(), {"--buffer-ms", c.bufferMs});
    auto child = stream(summary, extra);
    ASSERT_EQ(child->wait(), 0) << c.bufferMs;
    const std::string text = readFile(summary);
    EXPECT_EQ(jsonNumber(text, "blockFrames"), c.blockFrames) << text;
    EXPECT_EQ(jsonNumber(text, "roundTripFrames"), 3 * c.blockFrames + 48 * c.extraMs + kLoopbackFrames)
        << "buffer ms \"" << c.bufferMs << "\": " << text;
    EXPECT_EQ(jsonNumber(text, "resets"), 0) << text;
  }
}

TEST_F(StreamCommand, TwoHostProcessesStreamAtOnce) {
  const std::string first = root.path() + "/first.json", second = root.path() + "/second.json";
  auto a = stream(first, {"--tone", "440", "--tone-outputs", "2"});
  auto b = stream(second, {"--tone", "660", "--tone-outputs", "3"});
  ASSERT_EQ(a->wait(), 0);
  ASSERT_EQ(b->wait(), 0);
  for (const std::string &path : {first, second}) {
    const std::string text = readFile(path);
    EXPECT_GT(jsonNumber(text, "blocks"), 500) << text;
    EXPECT_EQ(jsonNumber(text, "resets"), 0) << text;
  }
}

// The histogram file holds every callback the summary's wake-up figures were taken from, one
// line per non-empty 1 µs bin in rising order, and gives the same p99 by nearest rank.
TEST_F(StreamCommand, TheWakeupHistogramFileHoldsEveryMeasuredCallback) {
  const std::string summary = root.path() + "/wakeup.json", histogram = root.path() + "/wakeup.hist";
  auto child = stream(summary, {"--wakeup-histogram", histogram});
  ASSERT_EQ(child->wait(), 0);
  const std::string text = readFile(summary);
  std::istringstream lines(readFile(histogram));
  std::map<long long, long long> bins;
  long long us = 0, count = 0, total = 0, previous = -1;
  while (lines >> us >> count) {
    EXPECT_GT(us, previous) << "bins out of order";
    EXPECT_GT(count, 0) << "an empty bin was written at " << us;
    bins[us] = count;
    total += count;
    previous = us;
  }
  ASSERT_GT(total, 0) << text;
  EXPECT_EQ(total, jsonNumber(text, "count")) << text;
  // The last bin (20 ms) also holds every longer wake-up.
  EXPECT_EQ(previous, std::min(jsonNumber(text, "max"), 19999LL)) << text;
  long long seen = 0, p99 = -1;
  for (const auto &[value, n] : bins) {
    seen += n;
    if (seen > static_cast<long long>(0.99 * static_cast<double>(total))) {
      p99 = value;
      break;
    }
  }
  EXPECT_EQ(p99, jsonNumber(text, "p99")) << text;
}

}  // namespace
}  // namespace streamcommand
