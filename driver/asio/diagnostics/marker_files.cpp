#include "diagnostics/marker_files.h"

#include <shellapi.h>
#include <shlwapi.h>
#include <share.h>

#include <cstdio>

#include "asio/settings_key.h"
#include "control/buffer_setting.h"
#include "diagnostics/debug_log.h"
#include "vorflux/asio_info_access.h"

namespace {

constexpr size_t kOverrideWords[] = {offsetof(AsioInfo, maxPendingReadsOverride), offsetof(AsioInfo, outputDelayOverride),
                                     offsetof(AsioInfo, outputOffsetOverride)};

// Up to three little-endian words, in order; a short file sets only the words it holds.
void applySchedulingOverrides(DeviceInterfaceWrapper *wrapper, AsioInfo *info) {
  FILE *file = _fsopen(kOverrideSchedulingFlag, "rb", _SH_DENYNO);
  if (file == nullptr) return;
  for (size_t offset : kOverrideWords) {
    uint8_t bytes[4];
    if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) break;
    asioinfo::writeWord(info, offset, readLe32(bytes));
  }
  std::fclose(file);
  DeleteFileA(kOverrideSchedulingFlag);
  // The driver takes the overrides at a restart: a different buffer length, then the stored one.
  const DWORD ms = uReadBufferSizeMillisecs();
  QZ17_set_buffer_millisecs(wrapper, static_cast<int32_t>(ms + 1));
  QZ17_set_buffer_millisecs(wrapper, static_cast<int32_t>(ms));
}

void applySwitch(AsioInfo *info, const char *flag, size_t offset) {
  asioinfo::writeByte(info, offset, PathFileExistsA(flag) ? 1 : 0);
}

}  // namespace

void uApplyDiagnosticMarkerFiles(DeviceInterfaceWrapper *wrapper, AsioInfo *info) {
  if (PathFileExistsA(kOverrideSchedulingFlag)) applySchedulingOverrides(wrapper, info);
  applySwitch(info, kKernelLoopbackFlag, offsetof(AsioInfo, kernelLoopback));
  applySwitch(info, kEraseBuffersFlag, offsetof(AsioInfo, eraseBuffers));
  applySwitch(info, kAsioNotifyTimingFlag, offsetof(AsioInfo, asioNotifyTiming));
  // The log's name travels as the script's one parameter; no command line is ever interpreted.
  if (PathFileExistsA(kAutoLaunchLogFlag))
    ShellExecuteA(nullptr, "", kLogMonitorScript, uDebugLogPath(), kLogMonitorFolder, SW_SHOWNORMAL);
  uDebugLogSilenceUnlessMarker();
}
