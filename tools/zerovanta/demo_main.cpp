// zerovanta-demo: the main job's demo on a simulated mixer of its own.
//
//   zerovanta demo [--seconds S] [--buffer-ms M] [--json] [--out DIR] [--dj-script FILE]
//   zerovanta demo --serve [--signal counter|loopback|silence|tones]     (demo_serve.h)
//
// The demo serves a simulated mixer below a fresh root folder, the way vorfluxd serves one, with
// playback looped back to capture; installs the package there with `zerovanta install`; runs two
// ASIO host processes at once (`zerovanta stream --input-to-output` and `--tone`), a MIDI client
// process (`zerovanta midi monitor`) and a DJ at the control surface (`zerovanta dj play`, whose
// steps this process's mixer makes, keeping their moments); then writes what the mixer
// played to a WAV file and prints the figures. A progress line goes to standard error.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "demo_dj.h"
#include "demo_mixer.h"
#include "demo_report.h"
#include "demo_serve.h"
#include "demo_wav.h"
#include "install_layout.h"
#include "win32sim/device_service.h"

namespace {

using zerovanta::ChildProgram;

constexpr uint32_t kLoopbackFrames = 64;

struct Options {
  double seconds = 10;
  int bufferMs = 6;  // 96-frame blocks; a whole number of 3 ms steps
  bool json = false;
  std::string out;
  std::string djScript;
};

int usage() {
  std::fprintf(stderr, "usage: zerovanta demo [--seconds S] [--buffer-ms M] [--json] [--out DIR] [--dj-script FILE]\n");
  return 2;
}

bool parse(int argc, char **argv, Options *o) {
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--seconds" && hasValue) o->seconds = std::atof(argv[++i]);
    else if (a == "--buffer-ms" && hasValue) o->bufferMs = std::atoi(argv[++i]);
    else if (a == "--out" && hasValue) o->out = argv[++i];
    else if (a == "--dj-script" && hasValue) o->djScript = argv[++i];
    else if (a == "--json") o->json = true;
    else return false;
  }
  return o->seconds >= 4 && o->seconds <= 600 && o->bufferMs >= 1 && o->bufferMs <= 50;
}

bool readText(const std::string &path, std::string *text) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// A child's output read on a thread of its own, each line handed to take.
class OutputReader {
 public:
  template <typename Take>
  OutputReader(ChildProgram &child, Take take)
      : thread_([&child, take] {
          std::string line;
          while (child.readLine(&line)) take(line);
        }) {}
  ~OutputReader() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// The MIDI client's decoded message: the text after the arrival time ("  123456 ms  cc 8 64").
std::string midiText(const std::string &line) {
  const size_t at = line.find(" ms  ");
  return at == std::string::npos ? std::string() : line.substr(at + 5);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 3 && std::string(argv[2]) == "--serve")
    return zerovanta::runDemoServe(std::vector<std::string>(argv + 3, argv + argc));
  Options options;
  if (!parse(argc, argv, &options)) return usage();
  const std::string bin = zerovanta::runningProgramFolder();
  const std::string zerovantaProgram = bin + "/zerovanta";
  if (options.out.empty()) options.out = bin + "/../demo";
  std::error_code error;
  std::filesystem::create_directories(options.out, error);
  options.out = std::filesystem::weakly_canonical(options.out, error).string();

  std::string scriptText = zerovanta::defaultDjScript();
  if (!options.djScript.empty() && !readText(options.djScript, &scriptText)) {
    std::fprintf(stderr, "zerovanta: cannot read %s\n", options.djScript.c_str());
    return 1;
  }
  std::vector<sim::DjStep> steps;
  std::string parseError;
  if (!sim::parseDjScript(scriptText, &steps, &parseError)) {
    std::fprintf(stderr, "zerovanta: DJ script: %s\n", parseError.c_str());
    return 2;
  }
  // The DJ is `zerovanta dj play FILE` in a process of its own.
  const std::string scriptPath = options.out + "/dj-session.dj";
  if (std::FILE *f = std::fopen(scriptPath.c_str(), "w")) {
    std::fputs(scriptText.c_str(), f);
    std::fclose(f);
  } else {
    std::fprintf(stderr, "zerovanta: cannot write %s\n", scriptPath.c_str());
    return 1;
  }

  // A root of the demo's own: its mixer, registry and install folder, gone when the demo ends.
  char rootTemplate[] = "/tmp/zerovanta-demo.XXXXXX";
  if (::mkdtemp(rootTemplate) == nullptr) {
    std::perror("zerovanta: mkdtemp");
    return 1;
  }
  const std::string root = rootTemplate;
  ::setenv("ZEROVANTA_ROOT", root.c_str(), 1);
  auto progress = [&](const std::string &text) {
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
  };

  zerovanta::DemoFigures figures;
  figures.seconds = options.seconds;
  figures.bufferMs = options.bufferMs;
  int status = 1;
  {
    // The mixer plays the DJ's commands itself, keeping each step's moment for the latency; the
    // play stops before the mixer goes, and the DJ outlives both.
    zerovanta::DemoDj dj;
    zerovanta::DemoMixer demoMixer(sim::CaptureSignal::loopback, kLoopbackFrames, static_cast<size_t>((options.seconds + 5) * 48000));
    struct StopPlay {
      zerovanta::DemoDj &dj;
      ~StopPlay() { dj.stop(); }
    } stopPlay{dj};
    dj.attach(demoMixer.mixer());
    figures.loopbackFrames = demoMixer.loopbackFrames();
    std::string startError;
    auto play = [&dj](const std::string &script, uint32_t *commandStatus) {
      bool ok = false;
      std::string answer = dj.play(script, &ok);
      if (!ok) *commandStatus = win32sim::devstatus::invalidParameter;
      return answer;
    };
    if (!demoMixer.start(nullptr, play, &startError)) {
      std::fprintf(stderr, "zerovanta: %s\n", startError.c_str());
      std::filesystem::remove_all(root, error);
      return 1;
    }
    progress("demo: installing the package below " + root);
    std::string installOutput;
    if (zerovanta::runChildProgram(zerovantaProgram, {"install"}, &installOutput) != 0) {
      std::fprintf(stderr, "\nzerovanta: the install step failed:\n%s", installOutput.c_str());
      std::filesystem::remove_all(root, error);
      return 1;
    }

    const std::string seconds = std::to_string(static_cast<int>(options.seconds));
    const std::string bufferMs = std::to_string(options.bufferMs);
    std::atomic<bool> listening{false};
    ChildProgram midi(zerovantaProgram, {"midi", "monitor", "--seconds", std::to_string(static_cast<int>(options.seconds) + 2)}, true);
    OutputReader midiReader(midi, [&](const std::string &line) {
      const auto at = zerovanta::DemoClock::now();
      if (line.rfind("listening", 0) == 0) listening.store(true);
      const std::string text = midiText(line);
      if (!text.empty()) dj.received(text, at);
    });

    figures.hosts = {{"input-to-output"}, {"tone"}};
    std::mutex hostsMutex;
    figures.hostRecordingPath = options.out + "/host-inputs.wav";
    ChildProgram passThrough(zerovantaProgram, {"stream", "--seconds", seconds, "--buffer-ms", bufferMs, "--input-to-output",
                                                "--record", figures.hostRecordingPath, "--json"}, true);
    OutputReader passReader(passThrough, [&](const std::string &line) {
      std::lock_guard lock(hostsMutex);
      figures.hosts[0].take(line);
    });
    // Each host puts its round-trip marker on output 1 every 48,000 frames of its own block count;
    // a second host started with the first would put its markers on the same frames, and the sum
    // would be no host's marker. Half a second later they lie half a period apart.
    const auto firstStarted = std::chrono::steady_clock::now();
    auto hostBlocks = [&](size_t host) {
      std::lock_guard lock(hostsMutex);
      return figures.hosts[host].blocks;
    };
    while (hostBlocks(0) == 0 && std::chrono::steady_clock::now() - firstStarted < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The tone leaves output 1 to the markers, and does not build up through the loop: each
    // pass comes back about half a period off.
    ChildProgram tone(zerovantaProgram, {"stream", "--seconds", seconds, "--buffer-ms", bufferMs, "--tone", "440", "--tone-outputs", "34", "--json"}, true);
    OutputReader toneReader(tone, [&](const std::string &line) {
      std::lock_guard lock(hostsMutex);
      figures.hosts[1].take(line);
    });

    const auto begin = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
    // The DJ starts once the MIDI client listens (its first open takes about a second).
    while (!listening.load() && elapsed() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ChildProgram djProcess(zerovantaProgram, {"dj", "play", scriptPath}, true);
    for (double shown = 0; elapsed() < options.seconds;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (elapsed() - shown < 0.5) continue;
      shown = elapsed();
      char line[256];
      {
        std::lock_guard lock(hostsMutex);
        std::snprintf(line, sizeof line, "demo: %4.1f/%.0f s  blocks %lld + %lld  late %lld + %lld  DJ steps %zu/%zu  MIDI %zu",
                      shown, options.seconds, figures.hosts[0].blocks, figures.hosts[1].blocks, figures.hosts[0].late,
                      figures.hosts[1].late, dj.played(), dj.steps(), dj.receivedCount());
      }
      progress(line);
    }
    const std::string djAnswer = djProcess.readAll();
    figures.djExitCode = djProcess.wait();
    if (figures.djExitCode != 0) std::fprintf(stderr, "\nzerovanta: dj play: %s", djAnswer.c_str());
    figures.hosts[0].exitCode = passThrough.wait();
    figures.hosts[1].exitCode = tone.wait();
    passReader.join();
    toneReader.join();
    figures.midiExitCode = midi.wait();
    midiReader.join();
    progress("");

    figures.djSteps = steps.size();
    figures.djPlayed = dj.played();
    figures.djRefused = dj.refused();
    figures.midiLines = dj.receivedCount();
    figures.hidiLatencyUs = dj.latenciesUs(&figures.midiUnmatched);
    figures.wavPath = options.out + "/mixer-playback.wav";
    figures.wavFrames = zerovanta::writePlayedWav(demoMixer.mixer(), figures.wavPath);
    status = figures.ok() ? 0 : 1;
  }
  std::filesystem::remove_all(root, error);

  const std::string json = zerovanta::reportJson(figures);
  if (std::FILE *f = std::fopen((options.out + "/summary.json").c_str(), "w")) {
    std::fputs(json.c_str(), f);
    std::fclose(f);
  }
  std::fputs(options.json ? json.c_str() : zerovanta::reportText(figures).c_str(), stdout);
  return status;
}
