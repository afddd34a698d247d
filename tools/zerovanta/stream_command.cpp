#include "stream_command.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <time.h>

#include "asio/asio_interface.h"
#include "asio_host.h"
#include "hostsim/kernel_host.h"
#include "sim/audio_endpoints.h"
#include "stream_driver_session.h"
#include "stream_format.h"
#include "stream_monitor.h"
#include "stream_playback.h"
#include "stream_recording.h"
#include "win32sim/device_rendezvous.h"

namespace zerovanta {
namespace {

constexpr int kInputs = kStreamInputs;
constexpr int kOutputs = kStreamOutputs;
constexpr double kRate = kStreamRate;
// After the last frame of a played file went to the driver: time for it to leave the ring.
constexpr double kPlayTailSeconds = 0.25;
constexpr uint32_t kDefaultRingBlocks = 15;  // the driver's ring for every block size a host can have
constexpr float kMarker = 0.5f;  // the round-trip marker on output 1, once a second
constexpr char kSettingsKey[] = "SOFTWARE\\Quil\\Zerovanta";
// While no mixer answers, the driver is looked for again at most this often.
constexpr auto kReopenPeriod = std::chrono::seconds(1);

struct Options {
  double seconds = 10;
  bool secondsGiven = false;
  int bufferMs = 0;  // 0: keep the setting
  bool inputToOutput = false;
  double toneHz = 0;
  unsigned toneOutputs = 0x3;  // outputs 1 and 2
  bool json = false;
  uint32_t loopbackFrames = 0;  // simulated mixer in this process: loop playback back after this many frames
  std::string summaryFile;      // the JSON summary is also written there
  std::string wakeupFile;       // the wake-up histogram's non-empty bins, "µs count" a line
  std::string playFile;         // played on the outputs instead of the test signals
  std::string recordFile;       // the 12 inputs are written there
};

// The host's state; the callbacks carry no context, and this program runs one host.
// Block boundary (the driver's lastBlockTime) to callback entry, on the same clock (the system's
// monotonic clock that interrupt time follows here), in 1 µs bins up to 20 ms; preallocated.
struct WakeupHistogram {
  static constexpr int kBins = 20000;
  uint32_t bins[kBins] = {};
  uint64_t count = 0;
  uint64_t maxUs = 0;
  void add(uint64_t us) {
    bins[us < kBins ? us : kBins - 1] += 1;
    if (us > maxUs) maxUs = us;
    ++count;
  }
  // Several hosts' files merge into one distribution: percentiles over all their callbacks,
  // the way other audio systems' wake-up figures are pooled over their clients.
  bool write(const std::string &path) const {
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    for (int i = 0; i < kBins; ++i)
      if (bins[i] != 0) std::fprintf(f, "%d %u\n", i, static_cast<unsigned>(bins[i]));
    return std::fclose(f) == 0;
  }
  uint64_t percentile(double q) const {
    uint64_t seen = 0;
    const uint64_t want = static_cast<uint64_t>(q * static_cast<double>(count));
    for (int i = 0; i < kBins; ++i) {
      seen += bins[i];
      if (seen > want) return static_cast<uint64_t>(i);
    }
    return maxUs;
  }
};

uint64_t interruptTimeNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 10000000ull + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

struct Host {
  const StreamMonitor *monitor = nullptr;
  WakeupHistogram wakeup;
  StreamDriverSession *session = nullptr;
  ASIOBufferInfo infos[kInputs + kOutputs] = {};
  int32_t blockFrames = 0;
  Options options;
  std::atomic<uint64_t> blocks{0};
  std::atomic<uint64_t> late{0};
  std::atomic<int> resetRequests{0};
  std::atomic<int64_t> roundTrip{-1};
  int64_t lastSwitchNs = 0;
  double phase = 0;
  int64_t markerAt = -1;  // output sample index of the marker in flight
  // The file sides, while the callback may use them; inCallback lets the end wait for a callback
  // that took one before they were withdrawn.
  std::atomic<StreamPlayback *> playback{nullptr};
  std::atomic<StreamRecording *> recording{nullptr};
  std::atomic<bool> inCallback{false};
  // Blocks of silence before a played file begins, -1 until the first block.
  int64_t leadInBlocks = -1;
};
Host gHost;
std::atomic<bool> gInterrupted{false};

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void renderBlock(Host &h, int32_t index);

void deliver(Host &h) {
  if (IASIO *driver = h.session->driver()) driver->outputReady();
}

void bufferSwitch(int32_t index, ASIOBool) {
  Host &h = gHost;
  h.inCallback.store(true);
  renderBlock(h, index);
  h.inCallback.store(false);
}

void renderBlock(Host &h, int32_t index) {
  const uint64_t entry = interruptTimeNow();
  const uint64_t boundary = h.monitor != nullptr ? h.monitor->lastBlockTime() : 0;
  // The first second is warm-up.
  if (boundary != 0 && h.blocks.load() * h.blockFrames >= kRate) h.wakeup.add(entry > boundary ? (entry - boundary) / 10 : 0);
  const int64_t now = nowNs();
  const int64_t periodNs = static_cast<int64_t>(h.blockFrames * 1e9 / kRate);
  if (h.lastSwitchNs != 0 && now - h.lastSwitchNs > periodNs * 3 / 2) h.late.fetch_add(1);
  h.lastSwitchNs = now;
  const uint64_t block = h.blocks.load();
  const int64_t base = static_cast<int64_t>(block) * h.blockFrames;
  const auto *in1 = static_cast<const float *>(h.infos[0].buffers[index]);
  if (StreamRecording *recording = h.recording.load()) {
    const float *inputs[kInputs];
    for (int c = 0; c < kInputs; ++c) inputs[c] = static_cast<const float *>(h.infos[c].buffers[index]);
    recording->capture(inputs, h.blockFrames);
  }
  if (StreamPlayback *playback = h.playback.load()) {
    float *outputs[kOutputs];
    for (int c = 0; c < kOutputs; ++c) outputs[c] = static_cast<float *>(h.infos[kInputs + c].buffers[index]);
    // The driver starts a stream's output half a ring ahead of what hosts write in its first blocks,
    // which are never heard: the file begins after one ring of silence.
    if (h.leadInBlocks < 0) {
      const uint32_t ring = h.monitor != nullptr ? h.monitor->ringBlocks() : 0;
      h.leadInBlocks = ring != 0 ? ring : kDefaultRingBlocks;
    }
    if (h.leadInBlocks > 0) {
      --h.leadInBlocks;
      for (int c = 0; c < kOutputs; ++c) std::fill(outputs[c], outputs[c] + h.blockFrames, 0.0f);
    } else {
      playback->render(outputs, h.blockFrames);
    }
    deliver(h);
    h.blocks.fetch_add(1);
    return;
  }
  // The marker comes back on input 1 when the mixer loops playback back.
  if (h.markerAt >= 0) {
    for (int32_t f = 0; f < h.blockFrames; ++f) {
      if (std::fabs(in1[f] - kMarker) < 1e-6f) {
        h.roundTrip.store(base + f - h.markerAt);
        h.markerAt = -1;
        break;
      }
    }
  }
  for (int c = 0; c < kOutputs; ++c) {
    auto *out = static_cast<float *>(h.infos[kInputs + c].buffers[index]);
    const auto *in = static_cast<const float *>(h.infos[c].buffers[index]);
    for (int32_t f = 0; f < h.blockFrames; ++f) {
      float sample = 0;
      if (h.options.inputToOutput && c != 0) sample = in[f];
      if (h.options.toneHz > 0 && (h.options.toneOutputs & (1u << c)) != 0)
        sample += 0.25f * static_cast<float>(std::sin(h.phase + 2 * M_PI * h.options.toneHz * f / kRate));
      out[f] = sample;
    }
  }
  h.phase = std::fmod(h.phase + 2 * M_PI * h.options.toneHz * h.blockFrames / kRate, 2 * M_PI);
  auto *out1 = static_cast<float *>(h.infos[kInputs].buffers[index]);
  // A marker lost before playback began is replaced by the next one.
  if (block % static_cast<uint64_t>(kRate / h.blockFrames) == 0) {
    out1[0] = kMarker;
    h.markerAt = base;
  }
  deliver(h);
  h.blocks.fetch_add(1);
}

ASIOTime *bufferSwitchTimeInfo(ASIOTime *time, int32_t index, ASIOBool direct) {
  bufferSwitch(index, direct);
  return time;
}

int32_t asioMessage(int32_t selector, int32_t value, void *, double *) {
  switch (selector) {
    case kAsioSelectorSupported: return value == kAsioResetRequest || value == kAsioSupportsTimeInfo ? 1 : 0;
    case kAsioResetRequest: gHost.resetRequests.fetch_add(1); return 1;
    case kAsioSupportsTimeInfo: return 1;
    default: return 0;
  }
}

ASIOCallbacks gCallbacks{bufferSwitch, nullptr, asioMessage, bufferSwitchTimeInfo};

// Before each createBuffers: every input and output, and no late block or marker carried over.
void prepareBuffers(Host &h) {
  for (int c = 0; c < kInputs; ++c) h.infos[c] = ASIOBufferInfo{ASIOTrue, c, {nullptr, nullptr}};
  for (int c = 0; c < kOutputs; ++c) h.infos[kInputs + c] = ASIOBufferInfo{ASIOFalse, c, {nullptr, nullptr}};
  h.lastSwitchNs = 0;
  h.markerAt = -1;
}

bool parse(const std::vector<std::string> &args, Options *o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--seconds" && hasValue) {
      o->seconds = std::atof(args[++i].c_str());
      o->secondsGiven = true;
    } else if (a == "--buffer-ms" && hasValue) {
      o->bufferMs = std::atoi(args[++i].c_str());
      if (o->bufferMs < 1 || o->bufferMs > 50) return false;
    } else if (a == "--input-to-output") {
      o->inputToOutput = true;
    } else if (a == "--tone" && hasValue) {
      o->toneHz = std::atof(args[++i].c_str());
      if (!(o->toneHz > 0 && o->toneHz < kRate / 2)) return false;
    } else if (a == "--tone-outputs" && hasValue) {
      o->toneOutputs = 0;
      for (const char *p = args[++i].c_str(); *p != '\0'; ++p)
        if (*p >= '1' && *p <= '8') o->toneOutputs |= 1u << (*p - '1');
    } else if (a == "--loopback" && hasValue) {
      o->loopbackFrames = static_cast<uint32_t>(std::atoi(args[++i].c_str()));
    } else if (a == "--summary" && hasValue) {
      o->summaryFile = args[++i];
    } else if (a == "--wakeup-histogram" && hasValue) {
      o->wakeupFile = args[++i];
    } else if (a == "--play" && hasValue) {
      o->playFile = args[++i];
    } else if (a == "--record" && hasValue) {
      o->recordFile = args[++i];
    } else if (a == "--json") {
      o->json = true;
    } else {
      return false;
    }
  }
  // A played file owns the outputs: no test signal is mixed into it.
  if (!o->playFile.empty() && (o->toneHz > 0 || o->inputToOutput)) return false;
  // A played file ends the stream when it is over, unless a duration was given.
  if (!o->playFile.empty() && !o->secondsGiven) o->seconds = 1e9;
  return o->seconds > 0;
}

void onInterrupt(int) { gInterrupted.store(true); }

// The buffer length preference as the driver reads it: 8 when absent, held to 1..50.
int bufferMillisecsSetting() {
  DWORD value = 8, size = sizeof value;
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_CURRENT_USER, kSettingsKey, &key) == ERROR_SUCCESS) {
    RegQueryValueExA(key, "BufferSizeMillisecs", nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size);
    RegCloseKey(key);
  }
  return value < 1 ? 1 : value > 50 ? 50 : static_cast<int>(value);
}

}  // namespace

int runStream(const std::string &driverName, const std::vector<std::string> &args) {
  Host &h = gHost;
  if (!parse(args, &h.options)) {
    std::fprintf(stderr,
                 "usage: zerovanta stream [--seconds N] [--buffer-ms M] [--input-to-output] [--tone HZ]\n"
                 "                        [--tone-outputs 12345678] [--loopback FRAMES] [--json] [--summary FILE]\n"
                 "                        [--wakeup-histogram FILE] [--play FILE.wav] [--record FILE.wav]\n");
    return 2;
  }
  // The files are checked before anything streams.
  StreamPlayback playback;
  StreamRecording recording;
  std::string fileError;
  if (!h.options.playFile.empty() && !playback.open(h.options.playFile, &fileError)) {
    std::fprintf(stderr, "zerovanta: %s\n", fileError.c_str());
    return 1;
  }
  if (!h.options.recordFile.empty() && !recording.open(h.options.recordFile, &fileError)) {
    std::fprintf(stderr, "zerovanta: %s\n", fileError.c_str());
    return 1;
  }
  if (!h.options.playFile.empty()) h.playback.store(&playback);
  if (!h.options.recordFile.empty()) h.recording.store(&recording);
  std::vector<AsioDriverEntry> drivers = listAsioDrivers();
  const AsioDriverEntry *entry = nullptr;
  for (const AsioDriverEntry &d : drivers)
    if (d.name == driverName) entry = &d;
  if (entry == nullptr) {
    std::fprintf(stderr, "zerovanta: no ASIO driver named \"%s\" is registered (see zerovanta register)\n", driverName.c_str());
    return 1;
  }
  std::vector<WCHAR> wide(entry->classId.begin(), entry->classId.end());
  wide.push_back(0);
  CLSID classId{};
  if (FAILED(CLSIDFromString(wide.data(), &classId))) return 1;

  std::unique_ptr<hostsim::KernelHost> kernel;
  if (!win32sim::daemonRunning()) {
    kernel = std::make_unique<hostsim::KernelHost>();
    const int device = kernel->attach(sim::MixerVariant::normal);
    if (h.options.loopbackFrames != 0 && kernel->mixer(device)) {
      kernel->mixer(device)->audio().setCaptureSignal(sim::CaptureSignal::loopback);
      kernel->mixer(device)->audio().setLoopbackLatencyFrames(h.options.loopbackFrames);
    }
  }
  StreamMonitor monitor;
  h.monitor = &monitor;
  if (h.options.bufferMs != 0) {
    HKEY key = nullptr;
    const DWORD ms = static_cast<DWORD>(h.options.bufferMs);
    if (RegCreateKeyA(HKEY_CURRENT_USER, kSettingsKey, &key) == ERROR_SUCCESS) {
      RegSetValueExA(key, "BufferSizeMillisecs", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&ms), sizeof ms);
      RegCloseKey(key);
    }
  }
  // The driver learns the buffer length from the DLL's status monitor, which tells it the
  // preference when it opens the device.

  std::signal(SIGINT, onInterrupt);
  CoInitialize(nullptr);
  StreamDriverSession session(classId);
  h.session = &session;
  int status = 0;
  {
    int resetsHandled = 0;
    const auto begin = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
    int second = 0;
    uint64_t lastBlocks = 0;
    double playedAt = -1;  // when the played file's last frame went to the driver
    bool streaming = false, everStreamed = false, waitShown = false;
    auto nextOpen = begin;
    auto resetAt = begin;  // when the last reset request was answered
    // --seconds counts from the first start (opening the driver takes about a second), or from
    // the beginning while no mixer ever answered.
    auto runBegin = begin;
    auto runElapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - runBegin).count(); };
    while (!gInterrupted.load() && runElapsed() < h.options.seconds) {
      if (!streaming && std::chrono::steady_clock::now() >= nextOpen) {
        // Opening covers the first start and every reset answer; without a mixer it is tried again
        // once a period (init itself waits up to 1.5 s for one).
        const auto attempt = std::chrono::steady_clock::now();
        const StreamDriverSession::Open opened =
            session.open(h.infos, kInputs + kOutputs, &gCallbacks, &h.blockFrames, [&] {
              monitor.follow();
              prepareBuffers(h);
            });
        if (opened == StreamDriverSession::Open::failed) {
          std::fprintf(stderr, "zerovanta: driver \"%s\" could not be created\n", driverName.c_str());
          status = 1;
          break;
        }
        streaming = opened == StreamDriverSession::Open::streaming;
        if (streaming) {
          const auto now = std::chrono::steady_clock::now();
          if (everStreamed)
            std::fprintf(stderr, "zerovanta: reset answered: streaming again %.2f s after the request was seen\n",
                         std::chrono::duration<double>(now - resetAt).count());
          if (!everStreamed) runBegin = now;
          everStreamed = true;
          waitShown = false;
        } else {
          nextOpen = attempt + kReopenPeriod;
          if (!waitShown)
            std::fprintf(stderr, "zerovanta: waiting for the mixer (%s failed; the driver is tried once a second)\n",
                         session.failedStep());
          waitShown = true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (streaming && !h.options.playFile.empty() && playback.done()) {
        if (playedAt < 0) playedAt = elapsed();
        if (elapsed() - playedAt >= kPlayTailSeconds) break;
      }
      if (h.resetRequests.load() > resetsHandled) {
        // The ASIO answer to a reset request: close the driver and open it again. A new object
        // opens the device afresh (one whose mixer was unplugged keeps the removed device).
        resetAt = std::chrono::steady_clock::now();
        session.close();
        // Requests the closed object made while it was being closed are answered by the same close.
        resetsHandled = h.resetRequests.load();
        streaming = false;
        nextOpen = std::chrono::steady_clock::now();
      }
      if (elapsed() >= second + 1) {
        ++second;
        const uint64_t blocks = h.blocks.load();
        const char *format = h.options.json
                                 ? "{\"second\":%d,\"blocks\":%llu,\"switches\":%llu,\"late\":%llu,\"userSlips\":%u,"
                                   "\"kernUnder\":%u,\"kernOver\":%u,\"roundTripFrames\":%lld,\"resets\":%d,"
                                   "\"waiting\":%s}\n"
                                 : "%3d s  blocks %llu  switches/s %llu  late %llu  user slips %u  kern under/over %u/%u"
                                   "  round trip %lld frames  resets %d%s\n";
        std::printf(format, second, static_cast<unsigned long long>(blocks),
                    static_cast<unsigned long long>(blocks - lastBlocks), static_cast<unsigned long long>(h.late.load()),
                    monitor.stat(StatsWord::userSlips), monitor.stat(StatsWord::kernUnder),
                    monitor.stat(StatsWord::kernOver), static_cast<long long>(h.roundTrip.load()), resetsHandled,
                    h.options.json ? (streaming ? "0" : "1") : (streaming ? "" : "  waiting for the mixer"));
        std::fflush(stdout);
        lastBlocks = blocks;
      }
    }
    // stop, dispose, release: the host no longer calls back, and the file threads can end.
    session.close();
    if (!everStreamed && status == 0) {
      std::fprintf(stderr, "zerovanta: driver \"%s\" never streamed: no mixer answered\n", driverName.c_str());
      status = 1;
    }
    h.playback.store(nullptr);
    h.recording.store(nullptr);
    while (h.inCallback.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    playback.close();
    if (!h.options.recordFile.empty() && !recording.finish(&fileError)) {
      std::fprintf(stderr, "zerovanta: %s\n", fileError.c_str());
      status = 1;
    }
    if (recording.overrunFrames() != 0) {
      std::fprintf(stderr, "zerovanta: the recording lost %llu frames: the file writer fell behind\n",
                   static_cast<unsigned long long>(recording.overrunFrames()));
      status = 1;
    }
    if (playback.underrunFrames() != 0) {
      std::fprintf(stderr, "zerovanta: playback went silent for %llu frames: the file reader fell behind\n",
                   static_cast<unsigned long long>(playback.underrunFrames()));
      status = 1;
    }
    char json[768];
    std::snprintf(json, sizeof json,
                  "{\"summary\":{\"blockFrames\":%d,\"blocks\":%llu,\"late\":%llu,\"roundTripFrames\":%lld,"
                  "\"resets\":%d,\"interrupted\":%s,\"wakeupUs\":{\"p50\":%llu,\"p99\":%llu,\"max\":%llu,"
                  "\"count\":%llu},\"recordedFrames\":%llu,\"recordOverrunFrames\":%llu,"
                  "\"playedFrames\":%llu,\"playUnderrunFrames\":%llu}}\n",
                  h.blockFrames, static_cast<unsigned long long>(h.blocks.load()),
                  static_cast<unsigned long long>(h.late.load()), static_cast<long long>(h.roundTrip.load()),
                  resetsHandled, gInterrupted ? "true" : "false",
                  static_cast<unsigned long long>(h.wakeup.percentile(0.5)),
                  static_cast<unsigned long long>(h.wakeup.percentile(0.99)),
                  static_cast<unsigned long long>(h.wakeup.maxUs), static_cast<unsigned long long>(h.wakeup.count),
                  static_cast<unsigned long long>(recording.framesWritten()),
                  static_cast<unsigned long long>(recording.overrunFrames()),
                  static_cast<unsigned long long>(playback.framesPlayed()),
                  static_cast<unsigned long long>(playback.underrunFrames()));
    if (h.options.json) {
      std::fputs(json, stdout);
    } else {
      std::printf("summary: block %d frames, %llu blocks, %llu late, round trip %lld frames, %d resets%s\n"
                  "block boundary to callback: p50 %llu us, p99 %llu us, max %llu us\n",
                  h.blockFrames, static_cast<unsigned long long>(h.blocks.load()),
                  static_cast<unsigned long long>(h.late.load()), static_cast<long long>(h.roundTrip.load()),
                  resetsHandled, gInterrupted ? ", interrupted" : "",
                  static_cast<unsigned long long>(h.wakeup.percentile(0.5)),
                  static_cast<unsigned long long>(h.wakeup.percentile(0.99)),
                  static_cast<unsigned long long>(h.wakeup.maxUs));
      if (!h.options.recordFile.empty())
        std::printf("recorded %llu frames of 12 inputs to %s, %llu lost\n",
                    static_cast<unsigned long long>(recording.framesWritten()), h.options.recordFile.c_str(),
                    static_cast<unsigned long long>(recording.overrunFrames()));
      if (!h.options.playFile.empty())
        std::printf("played %llu of %llu frames of %s, %llu silent for a slow reader\n",
                    static_cast<unsigned long long>(playback.framesPlayed()),
                    static_cast<unsigned long long>(playback.fileFrames()), h.options.playFile.c_str(),
                    static_cast<unsigned long long>(playback.underrunFrames()));
      if (h.options.loopbackFrames != 0) {
        // The part of the buffer length a block does not cover is extra output delay, in whole
        // milliseconds.
        const int ms = bufferMillisecsSetting();
        const int extraMs = ms <= 3 ? 0 : ms % 3;
        std::printf("timing contract: 3 blocks + %d ms of extra output delay + %u frames of device latency = %lld frames\n",
                    extraMs, h.options.loopbackFrames,
                    3LL * h.blockFrames + extraMs * kStreamRate / 1000 + h.options.loopbackFrames);
      }
    }
    if (!h.options.summaryFile.empty()) {
      if (FILE *f = std::fopen(h.options.summaryFile.c_str(), "w")) {
        std::fputs(json, f);
        std::fclose(f);
      }
    }
    if (!h.options.wakeupFile.empty() && !h.wakeup.write(h.options.wakeupFile)) {
      std::fprintf(stderr, "zerovanta: cannot write the wake-up histogram to %s\n", h.options.wakeupFile.c_str());
      status = 1;
    }
  }
  CoFreeUnusedLibraries();
  CoUninitialize();
  if (kernel) kernel->stop();
  return status;
}

}  // namespace zerovanta
