// zerovanta stream while the mixer leaves the bus and comes back: the host answers the driver's
// reset request by closing the driver and opening it again, and streams on with the new device;
// while no mixer is there it waits, trying again once a second, and still ends on Ctrl-C or at
// the end of --seconds.
#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "counter_check.h"
#include "stream_command_fixture.h"
#include "wav_files.h"

namespace streamcommand {
namespace {

class StreamReplug : public StreamCommand {
 protected:
  // zerovanta stream ARGS with its standard output and error in files of the root.
  std::unique_ptr<zvtest::ChildProcess> streamToFiles(const std::vector<std::string> &args) {
    std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" >\"" + out + "\" 2>\"" + err + "\"",
                                   zvtest::siblingProgram("zerovanta-asio"), "stream", "--json"};
    shell.insert(shell.end(), args.begin(), args.end());
    return std::make_unique<zvtest::ChildProcess>("/bin/sh", shell);
  }
  // The field of the last per-second line, -999999 before the first.
  long long lastLine(const std::string &field) const {
    const std::string text = readFile(out);
    const size_t at = text.rfind("{\"second\"");
    return at == std::string::npos ? -999999 : jsonNumber(text.substr(at), field);
  }
  static bool waitFor(double seconds, const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  std::string out = root.path() + "/stream.out", err = root.path() + "/stream.err";
};

TEST_F(StreamReplug, AHostStreamsAgainAfterTheMixerIsUnpluggedAndPluggedIn) {
  audio().setCaptureSignal(sim::CaptureSignal::counter);
  const std::string summary = root.path() + "/replug.json", wavPath = root.path() + "/inputs.wav";
  auto child = streamToFiles({"--seconds", "9", "--summary", summary, "--record", wavPath});
  ASSERT_TRUE(waitFor(10, [&] { return lastLine("blocks") >= 200; })) << readFile(out) << readFile(err);

  ASSERT_TRUE(host.surpriseRemove(device));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(host.replug(device));
  audio().setCaptureSignal(sim::CaptureSignal::counter);
  const long long atReplug = lastLine("blocks");
  EXPECT_TRUE(waitFor(6, [&] { return lastLine("blocks") > atReplug + 500; }))
      << "the host did not stream again: " << readFile(out) << readFile(err);
  ASSERT_EQ(child->wait(), 0) << readFile(err);

  const std::string text = readFile(summary);
  EXPECT_GE(jsonNumber(text, "resets"), 1) << text;
  EXPECT_EQ(jsonNumber(text, "recordOverrunFrames"), 0) << text;
  // A block boundary read from the removed device would put every later wake-up in the last bin.
  EXPECT_LT(jsonNumber(text, "p50"), 19999) << "the host's monitor stayed on the removed device: " << text;
  // The recording goes on with the new device's counter: its last half second is whole.
  const WavContent wav = readWav(wavPath);
  ASSERT_EQ(static_cast<long long>(wav.frames()), jsonNumber(text, "blocks") * jsonNumber(text, "blockFrames")) << text;
  ASSERT_GT(wav.frames(), 48000u * 3) << text;
  WavContent tail{wav.rate, wav.channels, {}};
  tail.samples.assign(wav.samples.end() - 24000 * wav.channels, wav.samples.end());
  EXPECT_EQ(checkCounter(tail, static_cast<uint32_t>(jsonNumber(text, "blockFrames"))).firstBreak, "");
}

TEST_F(StreamReplug, AHostStartedWithoutAMixerStreamsOnceOneIsPluggedIn) {
  ASSERT_TRUE(host.surpriseRemove(device));
  const std::string summary = root.path() + "/late.json";
  auto child = streamToFiles({"--seconds", "8", "--summary", summary});
  // The first attempt waits for the device inside the driver's init (1.5 s) before it reports.
  ASSERT_TRUE(waitFor(6, [&] { return lastLine("second") >= 2; })) << readFile(out) << readFile(err);
  EXPECT_EQ(lastLine("blocks"), 0) << readFile(out);
  EXPECT_EQ(lastLine("waiting"), 1) << readFile(out);
  EXPECT_NE(readFile(err).find("waiting for the mixer"), std::string::npos) << readFile(err);

  ASSERT_TRUE(host.replug(device));
  EXPECT_TRUE(waitFor(6, [&] { return lastLine("blocks") > 200 && lastLine("waiting") == 0; }))
      << readFile(out) << readFile(err);
  ASSERT_EQ(child->wait(), 0) << readFile(err);
  EXPECT_GT(jsonNumber(readFile(summary), "blocks"), 200) << readFile(summary);
}

// A host that never found a mixer ends as asked, within one attempt, and says it never streamed.
struct WaitingEnd {
  const char *name;
  const char *seconds;
  bool interrupt;
};

TEST_F(StreamReplug, AWaitingHostEndsOnCtrlCAndAtTheEndOfItsSeconds) {
  ASSERT_TRUE(host.surpriseRemove(device));
  const WaitingEnd cases[] = {{"Ctrl-C", "1000000", true}, {"--seconds 3", "3", false}};
  for (const WaitingEnd &c : cases) {
    const auto begin = std::chrono::steady_clock::now();
    auto child = streamToFiles({"--seconds", c.seconds});
    if (c.interrupt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
      child->kill(SIGINT);
    }
    EXPECT_EQ(child->wait(10000), 1) << c.name << ": " << readFile(err);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The end waits at most for one attempt of the driver's init (1.5 s) and the release.
    EXPECT_LT(took, 6.5) << c.name;
    EXPECT_NE(readFile(err).find("never streamed"), std::string::npos) << c.name << ": " << readFile(err);
  }
}

}  // namespace
}  // namespace streamcommand
