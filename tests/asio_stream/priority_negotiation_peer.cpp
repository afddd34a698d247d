// A process that runs the streaming thread's priority negotiation once on its main thread, against
// the kernel driver and a simulated mixer served in this process, with the debug log on; the test
// reads what it did from the log. Usage: priority_negotiation_peer SCENARIO (root from the
// environment).
//   fresh      nothing committed on the device yet
//   committed  another thread of the process committed the offset first
//   refused    a mixer in the driver's reduced mode, which refuses to negotiate
#include <windows.h>

#include <cstring>

#include "asio/priority_negotiation.h"
#include "diagnostics/debug_log.h"
#include "hostsim/kernel_host.h"
#include "vorflux/asio_info_access.h"

namespace {

DWORD WINAPI negotiateOnOwnWrapper(LPVOID) {
  DeviceInterfaceWrapper *wrapper = uCreateQuilAudioDeviceInterfaceWrapper(false);
  uSetNoReopen(wrapper);
  uNegotiateElevatedPriority(wrapper);
  uDeleteDeviceInterfaceWrapper(wrapper);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const std::string scenario = argv[1];
  hostsim::KernelHost kernel;
  kernel.attach(scenario == "refused" ? sim::MixerVariant::singleInterface : sim::MixerVariant::normal);
  if (scenario == "committed") {
    HANDLE thread = CreateThread(nullptr, 0, negotiateOnOwnWrapper, nullptr, 0, nullptr);
    if (thread == nullptr || WaitForSingleObject(thread, 10000) != WAIT_OBJECT_0) return 3;
    CloseHandle(thread);
  }
  DeviceInterfaceWrapper *wrapper = uCreateQuilAudioDeviceInterfaceWrapper(false);
  uSetNoReopen(wrapper);  // as the streaming thread leaves its wrapper
  AsioInfo *info = uGetAsioInfo(wrapper);
  if (info == nullptr) return 4;
  // A priority that neither pass of the negotiation sets.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
  uDebugLogLine(1, "peer: begin");
  uNegotiateElevatedPriority(wrapper);
  uDebugLogLine(1, "peer: end, priority %d, ready %d", GetThreadPriority(GetCurrentThread()),
                static_cast<int>(asioinfo::readByte(info, offsetof(AsioInfo, elevatedPriorityReady))));
  uDeleteDeviceInterfaceWrapper(wrapper);
  kernel.stop();
  return 0;
}
