// zerovanta asio list / asio info, register / unregister.
#include <windows.h>
#include <objbase.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>
#include <memory>

#include "asio/asio_interface.h"
#include "asio_host.h"
#include "hostsim/kernel_host.h"
#include "win32sim/device_rendezvous.h"

extern char **environ;

namespace zerovanta {
namespace {

bool sameNameIgnoringCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

const char *errorName(ASIOError error) {
  switch (error) {
    case ASE_OK: return "ASE_OK";
    case ASE_SUCCESS: return "ASE_SUCCESS";
    case ASE_NotPresent: return "ASE_NotPresent";
    case ASE_HWMalfunction: return "ASE_HWMalfunction";
    case ASE_InvalidParameter: return "ASE_InvalidParameter";
    case ASE_InvalidMode: return "ASE_InvalidMode";
    case ASE_SPNotAdvancing: return "ASE_SPNotAdvancing";
    case ASE_NoClock: return "ASE_NoClock";
    case ASE_NoMemory: return "ASE_NoMemory";
    default: return "unknown error";
  }
}

bool findDriver(const std::string &name, AsioDriverEntry *found) {
  for (const AsioDriverEntry &entry : listAsioDrivers()) {
    if (sameNameIgnoringCase(entry.name, name)) {
      *found = entry;
      return true;
    }
  }
  return false;
}

void printChannels(IASIO *driver, bool input, int32_t count) {
  for (int32_t channel = 0; channel < count; ++channel) {
    ASIOChannelInfo info{};
    info.channel = channel;
    info.isInput = input ? ASIOTrue : ASIOFalse;
    ASIOError error = driver->getChannelInfo(&info);
    if (error != ASE_OK) {
      std::printf("  %s %d: %s\n", input ? "input" : "output", channel, errorName(error));
      continue;
    }
    std::printf("  %-7s %2d  %-24s type %d%s\n", input ? "input" : "output", channel, info.name, static_cast<int>(info.type),
                info.type == ASIOSTFloat32LSB ? " (32-bit float LSB)" : "");
  }
}

void printDriver(IASIO *driver) {
  char name[128] = {};
  driver->getDriverName(name);
  std::printf("driver name: %s\ndriver version: %d\n", name, static_cast<int>(driver->getDriverVersion()));
  int32_t inputs = 0, outputs = 0;
  if (driver->getChannels(&inputs, &outputs) == ASE_OK) std::printf("channels: %d in, %d out\n", inputs, outputs);
  printChannels(driver, true, inputs);
  printChannels(driver, false, outputs);
  int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
  if (driver->getBufferSize(&minimum, &maximum, &preferred, &granularity) == ASE_OK)
    std::printf("buffer size: min %d, max %d, preferred %d, granularity %d frames\n", minimum, maximum, preferred, granularity);
  int32_t inputLatency = 0, outputLatency = 0;
  if (driver->getLatencies(&inputLatency, &outputLatency) == ASE_OK)
    std::printf("latency: input %d, output %d frames\n", inputLatency, outputLatency);
  ASIOSampleRate rate = 0;
  if (driver->getSampleRate(&rate) == ASE_OK) std::printf("sample rate: %.0f Hz\n", rate);
  std::printf("supported rates:");
  for (double candidate : {44100.0, 48000.0, 88200.0, 96000.0})
    if (driver->canSampleRate(candidate) == ASE_OK) std::printf(" %.0f", candidate);
  std::printf("\n");
  ASIOClockSource clocks[4] = {};
  int32_t clockCount = 4;
  if (driver->getClockSources(clocks, &clockCount) == ASE_OK) {
    for (int32_t i = 0; i < clockCount && i < 4; ++i)
      std::printf("clock source %d: %s%s\n", clocks[i].index, clocks[i].name, clocks[i].isCurrentSource ? " (current)" : "");
  }
}

std::string programFolder() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = '\0';
  std::string path = self;
  return path.substr(0, path.find_last_of('/'));
}

}  // namespace

int runAsioList() {
  const std::vector<AsioDriverEntry> drivers = listAsioDrivers();
  if (drivers.empty()) {
    std::printf("no ASIO drivers registered\n");
    return 0;
  }
  for (const AsioDriverEntry &d : drivers) {
    std::printf("%s\n  CLSID: %s\n  description: %s\n  module: %s\n", d.name.c_str(), d.classId.c_str(),
                d.description.c_str(), d.module.empty() ? "(class not registered)" : d.module.c_str());
  }
  return 0;
}

int runAsioInfo(const std::string &driverName) {
  AsioDriverEntry entry;
  if (!findDriver(driverName, &entry)) {
    std::fprintf(stderr, "zerovanta: no ASIO driver named \"%s\" is registered (see zerovanta register)\n",
                 driverName.c_str());
    return 1;
  }
  std::vector<WCHAR> wide(entry.classId.begin(), entry.classId.end());
  wide.push_back(0);
  CLSID classId{};
  if (FAILED(CLSIDFromString(wide.data(), &classId))) {
    std::fprintf(stderr, "zerovanta: driver \"%s\" has a bad CLSID \"%s\"\n", entry.name.c_str(), entry.classId.c_str());
    return 1;
  }
  // Without a daemon the mixer is simulated in this process, as the tool's other commands do.
  std::unique_ptr<hostsim::KernelHost> host;
  if (!win32sim::daemonRunning()) {
    host = std::make_unique<hostsim::KernelHost>();
    host->attach(sim::MixerVariant::normal);
  }
  std::printf("mixer: %s\n", host ? "simulated, in this process" : "served by vorfluxd");
  CoInitialize(nullptr);
  IASIO *driver = nullptr;
  // ASIO drivers hand out their interface under their own class id.
  HRESULT hr = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, classId, reinterpret_cast<void **>(&driver));
  int status = 0;
  if (FAILED(hr) || driver == nullptr) {
    std::fprintf(stderr, "zerovanta: creating driver \"%s\" failed (HRESULT 0x%08x)%s\n", entry.name.c_str(),
                 static_cast<unsigned>(hr), hr == REGDB_E_CLASSNOTREG ? ": class not registered" : "");
    status = 1;
  } else if (driver->init(nullptr) != ASIOTrue) {
    char message[256] = {};
    driver->getErrorMessage(message);
    std::fprintf(stderr, "zerovanta: driver \"%s\" failed to initialise: no mixer answered%s%s\n", entry.name.c_str(),
                 message[0] != '\0' ? ": " : "", message);
    status = 1;
  } else {
    printDriver(driver);
  }
  if (driver != nullptr) driver->Release();
  CoFreeUnusedLibraries();
  CoUninitialize();
  if (host) host->stop();
  return status;
}

int runRegisterModule(const std::string &modulePath, bool unregister) {
  const std::string regsvr32 = programFolder() + "/regsvr32";
  const std::string module = modulePath.empty() ? programFolder() + "/../dll/libQuilAsioZerovanta.so" : modulePath;
  std::vector<std::string> args{regsvr32, "/s"};
  if (unregister) args.push_back("/u");
  args.push_back(module);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, regsvr32.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "zerovanta: cannot start %s\n", regsvr32.c_str());
    return 1;
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  const int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1;
  if (code == 0)
    std::printf("%s %s\n", unregister ? "unregistered" : "registered", module.c_str());
  else
    std::fprintf(stderr, "zerovanta: regsvr32 failed with status %d for %s\n", code, module.c_str());
  return code;
}

}  // namespace zerovanta
