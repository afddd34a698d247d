// zerovanta stream as ASIO host processes: the driver through the registry and COM in each, the
// kernel driver and the mixer served from this test process, the mixer looping playback back to
// capture after a fixed latency.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "child_process.h"
#include "hostsim/kernel_host.h"
#include "hostsim/published_host.h"
#include "sim/audio_endpoints.h"
#include "temp_root.h"

namespace {

constexpr uint32_t kLoopbackFrames = 100;

long long jsonNumber(const std::string &text, const std::string &field) {
  const size_t at = text.find("\"" + field + "\":");
  if (at == std::string::npos) return -999999;
  return std::stoll(text.substr(at + field.size() + 3));
}

std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class StreamCommand : public ::testing::Test {
 protected:
  StreamCommand() : host(options()) {
    device = host.attach(sim::MixerVariant::normal);
    sim::AudioEndpoints &audio = host.mixer(device)->audio();
    audio.setCaptureSignal(sim::CaptureSignal::loopback);
    audio.setLoopbackLatencyFrames(kLoopbackFrames);
    std::string error;
    EXPECT_TRUE(published.start(nullptr, &error)) << error;
    zvtest::ChildProcess reg(zvtest::siblingProgram("zerovanta-asio"), {"register"});
    EXPECT_EQ(reg.wait(), 0);
  }
  static hostsim::KernelHost::Options options() {
    hostsim::KernelHost::Options o;
    o.serveInProcess = false;
    return o;
  }
  std::unique_ptr<zvtest::ChildProcess> stream(const std::string &summary, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args{"stream", "--seconds", "2", "--json", "--summary", summary};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<zvtest::ChildProcess>(zvtest::siblingProgram("zerovanta-asio"), args);
  }

  zvtest::TempRoot root;
  hostsim::KernelHost host;
  int device = 0;
  hostsim::PublishedHost published{host};
};

// The timing contract's prediction: output written for block n plays from ring block n + 3, whose
// frames leave one block after the capture frames of the same position, so three blocks, then the
// mixer's own latency. A 6 ms buffer length is a whole number of 3 ms steps, so no extra output
// delay (message 73) comes on top.
TEST_F(StreamCommand, RoundTripIsThreeBlocksPlusTheDeviceLatency) {
  const std::string summary = root.path() + "/one.json";
  auto child = stream(summary, {"--input-to-output", "--buffer-ms", "6"});
  ASSERT_EQ(child->wait(), 0);
  const std::string text = readFile(summary);
  const long long block = jsonNumber(text, "blockFrames");
  EXPECT_EQ(block, 96) << text;
  EXPECT_EQ(jsonNumber(text, "roundTripFrames"), 3 * block + kLoopbackFrames) << text;
  EXPECT_GT(jsonNumber(text, "blocks"), 500) << text;
  EXPECT_EQ(jsonNumber(text, "resets"), 0) << text;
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

}  // namespace
