#include "stream_command.h"

#include <windows.h>
#include <objbase.h>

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
#include "stream_monitor.h"
#include "win32sim/device_rendezvous.h"

namespace zerovanta {
namespace {

constexpr int kInputs = 12;
constexpr int kOutputs = 8;
constexpr double kRate = 48000.0;
constexpr float kMarker = 0.5f;  // the round-trip marker on output 1, once a second
constexpr char kSettingsKey[] = "SOFTWARE\\Quil\\Zerovanta";

struct Options {
  double seconds = 10;
  int bufferMs = 0;  // 0: keep the setting
  bool inputToOutput = false;
  double toneHz = 0;
  unsigned toneOutputs = 0x3;  // outputs 1 and 2
  bool json = false;
  uint32_t loopbackFrames = 0;  // simulated mixer in this process: loop playback back after this many frames
  std::string summaryFile;      // the JSON summary is also written there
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
  IASIO *driver = nullptr;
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
};
Host gHost;
std::atomic<bool> gInterrupted{false};

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void bufferSwitch(int32_t index, ASIOBool) {
  Host &h = gHost;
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
  h.driver->outputReady();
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

ASIOError setUpBuffers(Host &h) {
  int32_t minimum = 0, maximum = 0, granularity = 0;
  if (h.driver->getBufferSize(&minimum, &maximum, &h.blockFrames, &granularity) != ASE_OK) return ASE_NotPresent;
  for (int c = 0; c < kInputs; ++c) h.infos[c] = ASIOBufferInfo{ASIOTrue, c, {nullptr, nullptr}};
  for (int c = 0; c < kOutputs; ++c) h.infos[kInputs + c] = ASIOBufferInfo{ASIOFalse, c, {nullptr, nullptr}};
  h.lastSwitchNs = 0;
  h.markerAt = -1;
  return h.driver->createBuffers(h.infos, kInputs + kOutputs, h.blockFrames, &gCallbacks);
}

bool parse(const std::vector<std::string> &args, Options *o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--seconds" && hasValue) {
      o->seconds = std::atof(args[++i].c_str());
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
    } else if (a == "--json") {
      o->json = true;
    } else {
      return false;
    }
  }
  return o->seconds > 0;
}

void onInterrupt(int) { gInterrupted.store(true); }

// The block size of a buffer length, as the driver's own rule gives it (16 × a multiple of 3 ms).
int32_t blockFramesFor(int ms) {
  int q = 3 * (ms / 3);
  if (q < 3) q = 3;
  if (q > 48) q = 48;
  return 16 * q;
}

}  // namespace

int runStream(const std::string &driverName, const std::vector<std::string> &args) {
  Host &h = gHost;
  if (!parse(args, &h.options)) {
    std::fprintf(stderr,
                 "usage: zerovanta stream [--seconds N] [--buffer-ms M] [--input-to-output] [--tone HZ]\n"
                 "                        [--tone-outputs 12345678] [--loopback FRAMES] [--json] [--summary FILE]\n");
    return 2;
  }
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
  // The driver learns the block size of the buffer length from message 72; this host tells it.
  int32_t ms = h.options.bufferMs;
  if (ms == 0) {
    DWORD value = 8, size = sizeof value;
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_CURRENT_USER, kSettingsKey, &key) == ERROR_SUCCESS) {
      RegQueryValueExA(key, "BufferSizeMillisecs", nullptr, nullptr, reinterpret_cast<BYTE *>(&value), &size);
      RegCloseKey(key);
    }
    ms = static_cast<int32_t>(value);
  }
  monitor.setBlockFrames(static_cast<uint32_t>(blockFramesFor(ms)));

  std::signal(SIGINT, onInterrupt);
  CoInitialize(nullptr);
  HRESULT hr = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, classId, reinterpret_cast<void **>(&h.driver));
  int status = 0;
  if (FAILED(hr) || h.driver == nullptr || h.driver->init(nullptr) != ASIOTrue) {
    std::fprintf(stderr, "zerovanta: driver \"%s\" could not be created and initialised\n", driverName.c_str());
    status = 1;
  } else if (ASIOError e = setUpBuffers(h); e != ASE_OK) {
    std::fprintf(stderr, "zerovanta: createBuffers failed (%d)\n", static_cast<int>(e));
    status = 1;
  } else {
    h.driver->start();
    int resetsHandled = 0;
    const auto begin = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
    int second = 0;
    uint64_t lastBlocks = 0;
    while (!gInterrupted.load() && elapsed() < h.options.seconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (h.resetRequests.load() > resetsHandled) {
        // A good host's answer: stop, dispose, ask the buffer size again, create, start.
        resetsHandled = h.resetRequests.load();
        h.driver->stop();
        h.driver->disposeBuffers();
        if (setUpBuffers(h) == ASE_OK) h.driver->start();
      }
      if (elapsed() >= second + 1) {
        ++second;
        const uint64_t blocks = h.blocks.load();
        const char *format = h.options.json
                                 ? "{\"second\":%d,\"blocks\":%llu,\"switches\":%llu,\"late\":%llu,\"userSlips\":%u,"
                                   "\"kernUnder\":%u,\"kernOver\":%u,\"roundTripFrames\":%lld,\"resets\":%d}\n"
                                 : "%3d s  blocks %llu  switches/s %llu  late %llu  user slips %u  kern under/over %u/%u"
                                   "  round trip %lld frames  resets %d\n";
        std::printf(format, second, static_cast<unsigned long long>(blocks),
                    static_cast<unsigned long long>(blocks - lastBlocks), static_cast<unsigned long long>(h.late.load()),
                    monitor.stat(StatsWord::userSlips), monitor.stat(StatsWord::kernUnder),
                    monitor.stat(StatsWord::kernOver), static_cast<long long>(h.roundTrip.load()), resetsHandled);
        std::fflush(stdout);
        lastBlocks = blocks;
      }
    }
    h.driver->stop();
    h.driver->disposeBuffers();
    char json[512];
    std::snprintf(json, sizeof json,
                  "{\"summary\":{\"blockFrames\":%d,\"blocks\":%llu,\"late\":%llu,\"roundTripFrames\":%lld,"
                  "\"resets\":%d,\"interrupted\":%s,\"wakeupUs\":{\"p50\":%llu,\"p99\":%llu,\"max\":%llu,"
                  "\"count\":%llu}}}\n",
                  h.blockFrames, static_cast<unsigned long long>(h.blocks.load()),
                  static_cast<unsigned long long>(h.late.load()), static_cast<long long>(h.roundTrip.load()),
                  resetsHandled, gInterrupted ? "true" : "false",
                  static_cast<unsigned long long>(h.wakeup.percentile(0.5)),
                  static_cast<unsigned long long>(h.wakeup.percentile(0.99)),
                  static_cast<unsigned long long>(h.wakeup.maxUs), static_cast<unsigned long long>(h.wakeup.count));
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
      if (h.options.loopbackFrames != 0)
        std::printf("timing contract: 3 blocks + %u frames of device latency = %lld frames\n", h.options.loopbackFrames,
                    3LL * h.blockFrames + h.options.loopbackFrames);
    }
    if (!h.options.summaryFile.empty()) {
      if (FILE *f = std::fopen(h.options.summaryFile.c_str(), "w")) {
        std::fputs(json, f);
        std::fclose(f);
      }
    }
  }
  if (h.driver != nullptr) h.driver->Release();
  h.driver = nullptr;
  CoFreeUnusedLibraries();
  CoUninitialize();
  if (kernel) kernel->stop();
  return status;
}

}  // namespace zerovanta
