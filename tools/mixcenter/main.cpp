// Mixcenter: the settings program that the control panel applet starts. It opens the ASIO
// driver's built-in settings dialog as any ASIO host would reach the driver: the CLSID from
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO\Quil Zerovanta, CoCreateInstance, the driver's private
// future() selector that chooses the built-in dialog, then controlPanel(), which returns when the
// dialog closes. Exit status 0 when the dialog was asked for, 1 when the driver is not registered
// or cannot be created.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "asio/asio_interface.h"

namespace {

constexpr char kDriverKey[] = "SOFTWARE\\ASIO\\Quil Zerovanta";
// The driver's own future() selector: "show the built-in dialog on the next controlPanel()".
// Without it controlPanel() would start this program again.
constexpr int32_t kSelectBuiltInSetupDialog = static_cast<int32_t>(0xC41E5A37u);

bool driverClassId(CLSID &classId) {
  char text[64] = {};
  DWORD size = sizeof text;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, kDriverKey, "CLSID", RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
    return false;
  std::vector<WCHAR> wide(text, text + std::char_traits<char>::length(text));
  wide.push_back(0);
  return SUCCEEDED(CLSIDFromString(wide.data(), &classId));
}

}  // namespace

int main() {
  CLSID classId{};
  if (!driverClassId(classId)) {
    std::fprintf(stderr, "Mixcenter: the Quil Zerovanta ASIO driver is not registered\n");
    return 1;
  }
  CoInitialize(nullptr);
  IASIO *driver = nullptr;
  // ASIO drivers hand out their interface under their own class id.
  const HRESULT hr = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, classId, reinterpret_cast<void **>(&driver));
  int status = 0;
  if (FAILED(hr) || driver == nullptr) {
    std::fprintf(stderr, "Mixcenter: cannot create the driver (HRESULT 0x%08x)\n", static_cast<unsigned>(hr));
    status = 1;
  } else {
    const ASIOError selected = driver->future(kSelectBuiltInSetupDialog, nullptr);
    const ASIOError shown = driver->controlPanel();
    std::printf("Mixcenter: future %ld, controlPanel %ld\n", static_cast<long>(selected), static_cast<long>(shown));
    driver->Release();
  }
  CoFreeUnusedLibraries();
  CoUninitialize();
  return status;
}
