// zerovanta-panel: the driver's built-in settings dialog, opened as an ASIO host opens it: the
// driver is created through the registry and COM, switched to its built-in dialog with its private
// future() selector, and its controlPanel() runs the dialog. Links no part of the DLL.
//
//   zerovanta panel [--driver NAME]                               a window on the display
//   zerovanta panel --screenshot FILE.png [--page N] [--driver NAME]   headless, the page as a PNG
//
// With --screenshot the dialog draws headless (no display needed): the tool waits until the dialog
// has met the mixer, clicks the page button N times (0 to 3) through the dialog's own input path,
// saves what the window shows and closes it. Without a mixer the picture is the not-connected
// page. Exit status: 0 on success, 1 when the driver or the picture failed, 2 for a usage error.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asio/asio_interface.h"
#include "asio_host.h"
#include "hostsim/kernel_host.h"
#include "uisim/ui_driver.h"
#include "win32sim/device_rendezvous.h"

namespace {

constexpr const char *kDefaultDriver = "Quil Zerovanta";
// The driver's private future() selector: controlPanel() then shows the built-in dialog.
constexpr int32_t kSelectBuiltInSetupDialog = static_cast<int32_t>(0xC41E5A37u);
// The page button, in client coordinates.
constexpr int kPageButtonX = 80;
constexpr int kPageButtonY = 25;
// Time for the dialog's device thread to meet the mixer and for the mixer's values to arrive: the
// thread looks at once and repaints within a pass (400 ms) of the answers.
constexpr int kSettleMs = 1500;
constexpr int kWindowWaitMs = 10000;
constexpr int kIdleWaitMs = 5000;

int usage() {
  std::fprintf(stderr, "usage: zerovanta panel [--driver NAME]\n"
                       "       zerovanta panel --screenshot FILE.png [--page N] [--driver NAME]\n");
  return 2;
}

struct Options {
  std::string driver = kDefaultDriver;
  std::string screenshot;
  int page = 0;
};

bool parse(const std::vector<std::string> &args, Options &options) {
  for (size_t i = 0; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    if (args[i] == "--driver" && hasValue) {
      options.driver = args[++i];
    } else if (args[i] == "--screenshot" && hasValue) {
      options.screenshot = args[++i];
    } else if (args[i] == "--page" && hasValue) {
      char *end = nullptr;
      const long page = std::strtol(args[++i].c_str(), &end, 10);
      if (end == nullptr || *end != '\0' || page < 0 || page > 3) return false;
      options.page = static_cast<int>(page);
    } else {
      return false;
    }
  }
  return options.screenshot.empty() ? options.page == 0 : true;
}

IASIO *createDriver(const std::string &name) {
  for (const zerovanta::AsioDriverEntry &entry : zerovanta::listAsioDrivers()) {
    if (entry.name != name) continue;
    std::vector<WCHAR> wide(entry.classId.begin(), entry.classId.end());
    wide.push_back(0);
    CLSID classId{};
    if (FAILED(CLSIDFromString(wide.data(), &classId))) break;
    IASIO *driver = nullptr;
    // ASIO drivers hand out their interface under their own class id.
    const HRESULT hr = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, classId, reinterpret_cast<void **>(&driver));
    if (FAILED(hr)) {
      std::fprintf(stderr, "zerovanta: creating driver \"%s\" failed (HRESULT 0x%08x)\n", name.c_str(), static_cast<unsigned>(hr));
      return nullptr;
    }
    return driver;
  }
  std::fprintf(stderr, "zerovanta: no ASIO driver named \"%s\" is registered (see zerovanta register)\n", name.c_str());
  return nullptr;
}

// Runs the dialog on a thread of its own and takes its picture from here.
bool takeScreenshot(IASIO *driver, const Options &options) {
  std::thread dialog([driver] { driver->controlPanel(); });
  HWND window = uisim::waitForTopWindow(kWindowWaitMs);
  bool saved = false;
  if (window == nullptr) {
    std::fprintf(stderr, "zerovanta: the dialog did not open\n");
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    for (int click = 0; click < options.page; ++click) {
      uisim::postMouse(window, WM_LBUTTONDOWN, kPageButtonX, kPageButtonY, true);
      uisim::postMouse(window, WM_LBUTTONUP, kPageButtonX, kPageButtonY, false);
      uisim::waitUntilIdle(window, kIdleWaitMs);
    }
    uisim::waitUntilIdle(window, kIdleWaitMs);
    saved = uisim::saveWindowImage(window, options.screenshot);
    if (!saved) std::fprintf(stderr, "zerovanta: cannot write %s\n", options.screenshot.c_str());
    uisim::postClose(window);
  }
  dialog.join();
  return saved;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "panel") args.erase(args.begin());
  Options options;
  if (!parse(args, options)) return usage();
  if (!options.screenshot.empty()) uisim::setHeadless(true);

  // Without a daemon the mixer is simulated in this process, as the tool's other commands do.
  std::unique_ptr<hostsim::KernelHost> host;
  if (!win32sim::daemonRunning()) {
    host = std::make_unique<hostsim::KernelHost>();
    host->attach(sim::MixerVariant::normal);
  }
  CoInitialize(nullptr);
  int status = 1;
  if (IASIO *driver = createDriver(options.driver)) {
    if (driver->future(kSelectBuiltInSetupDialog, nullptr) != ASE_SUCCESS) {
      std::fprintf(stderr, "zerovanta: driver \"%s\" has no built-in settings dialog\n", options.driver.c_str());
    } else if (options.screenshot.empty()) {
      driver->controlPanel();
      status = 0;
    } else if (takeScreenshot(driver, options)) {
      std::printf("wrote %s\n", options.screenshot.c_str());
      status = 0;
    }
    driver->Release();
  }
  CoFreeUnusedLibraries();
  CoUninitialize();
  if (host) host->stop();
  return status;
}
