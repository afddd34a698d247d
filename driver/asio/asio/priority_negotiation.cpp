// Priority negotiation: twenty passes alternating normal and time-critical priority, the last one
// committing the offset device-wide; a reply that says the search moved on restarts the passes.
#include "asio/priority_negotiation.h"

#include "diagnostics/debug_log.h"

namespace {

constexpr int kPasses = 20;

}  // namespace

void uNegotiateElevatedPriority(DeviceInterfaceWrapper *wrapper) {
  AsioInfo *info = uGetAsioInfo(wrapper);
  if (info == nullptr) return;
  if (asioinfo::readByte(info, offsetof(AsioInfo, elevatedPriorityReady)) == 0) {
    HANDLE thread = GetCurrentThread();
    if (thread == nullptr) {
      uDebugLogLine(1, "Failed to get ASIO thread handle");
      return;
    }
    for (int pass = 0; pass < kPasses; ++pass) {
      const int priority = (pass & 1) != 0 ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_NORMAL;
      if (!SetThreadPriority(thread, priority)) uDebugLogLine(1, "Failed to set ASIO thread priority");
      NegotiatePriorityIn in{};
      in.isTimeCritical = priority == THREAD_PRIORITY_TIME_CRITICAL ? 1 : 0;
      in.commit = pass == kPasses - 1 ? 1 : 0;
      NegotiatePriorityOut out{};
      uDebugLogLine(2, "Negotiating elevated priority: about to invoke ioctl");
      if (!uWrappedDeviceIoControl(wrapper, kIoCtlNegotiateThreadPriority, &in, sizeof in, &out, sizeof out)) {
        uDebugLogLine(2, "Negotiating elevated priority: failed, giving up");
        uDebugLogLine(1, "Bad result from negotiate thread priority IOCTL");
        break;
      }
      if (out.advanced != 0) {
        uDebugLogLine(2, "Negotiating elevated priority: needs loop restart");
        pass = 0;  // the next pass is pass 1 (time-critical), and 19 more follow
        continue;
      }
      if (pass == kPasses - 1)
        uDebugLogLine(2, "Negotiating elevated priority: successfully found _KTHREAD.Priority at offset: 0x%x",
                      static_cast<unsigned>(out.offset));
    }
  }
  if (asioinfo::readByte(info, offsetof(AsioInfo, elevatedPriorityReady)) != 0 &&
      !uWrappedDeviceIoControl(wrapper, kIoCtlRegisterPriorityThread, nullptr, 0, nullptr, 0))
    uDebugLogLine(2, "Saving elevated priority offset failed");
}
