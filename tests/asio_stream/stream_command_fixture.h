// zerovanta stream as ASIO host processes: the driver through the registry and COM in each, the
// kernel driver and the mixer served from this test process (loopback capture by default: the
// mixer plays playback back after kLoopbackFrames).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "hostsim/kernel_host.h"
#include "hostsim/published_host.h"
#include "sim/audio_endpoints.h"
#include "temp_root.h"

namespace streamcommand {

inline constexpr uint32_t kLoopbackFrames = 100;

// A number field of the tool's JSON output; -999999 when it is missing.
inline long long jsonNumber(const std::string &text, const std::string &field) {
  const size_t at = text.find("\"" + field + "\":");
  if (at == std::string::npos) return -999999;
  return std::stoll(text.substr(at + field.size() + 3));
}

inline std::string readFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

class StreamCommand : public ::testing::Test {
 protected:
  StreamCommand() : host(options()) {
    device = host.attach(sim::MixerVariant::normal);
    audio().setCaptureSignal(sim::CaptureSignal::loopback);
    audio().setLoopbackLatencyFrames(kLoopbackFrames);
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
  sim::AudioEndpoints &audio() { return host.mixer(device)->audio(); }
  // zerovanta stream --json --summary SUMMARY, for 2 s unless `extra` says otherwise.
  std::unique_ptr<zvtest::ChildProcess> stream(const std::string &summary, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> args{"stream", "--json", "--summary", summary};
    bool seconds = false;
    for (const std::string &a : extra) seconds = seconds || a == "--seconds" || a == "--play";
    if (!seconds) args.insert(args.end(), {"--seconds", "2"});
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<zvtest::ChildProcess>(zvtest::siblingProgram("zerovanta-asio"), args);
  }

  zvtest::TempRoot root;
  hostsim::KernelHost host;
  int device = 0;
  hostsim::PublishedHost published{host};
};

}  // namespace streamcommand
