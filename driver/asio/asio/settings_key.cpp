#include "asio/settings_key.h"

#include <shlwapi.h>

#include <cstring>

#include "diagnostics/debug_log.h"

namespace {

// One 32-bit value (REG_DWORD or a 4-byte REG_BINARY); false when it is absent or unreadable.
bool readDword(const char *name, DWORD *value) {
  DWORD data = 0;
  DWORD size = sizeof data;
  if (SHRegGetValueA(HKEY_CURRENT_USER, kSettingsKeyPath, name, RRF_RT_DWORD, nullptr, &data, &size) != ERROR_SUCCESS)
    return false;
  *value = data;
  return true;
}

DWORD readDwordOr(const char *name, DWORD fallback) {
  DWORD value = 0;
  return readDword(name, &value) ? value : fallback;
}

void writeDword(const char *name, DWORD value) {
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_CURRENT_USER, kSettingsKeyPath, &key) != ERROR_SUCCESS &&
      RegCreateKeyA(HKEY_CURRENT_USER, kSettingsKeyPath, &key) != ERROR_SUCCESS) {
    uDebugLogLine(1, "Failed to create registry key level 1");
    return;
  }
  if (RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value) != ERROR_SUCCESS)
    uDebugLogLine(1, "Failed to write to registry key");
  RegCloseKey(key);
}

}  // namespace

DWORD uReadBufferSizeMillisecs() {
  DWORD millisecs = readDwordOr("BufferSizeMillisecs", kDefaultBufferSizeMillisecs);
  if (millisecs == 0) return 1;
  return millisecs > kMaxBufferSizeMillisecs ? kMaxBufferSizeMillisecs : millisecs;
}

bool uReadIsRealTimeEnabled() { return readDwordOr("IsRealTimeEnabled", 1) != 0; }
DWORD uReadMidiInChannel() { return readDwordOr("MidiInChannel", 1); }
DWORD uReadMidiOutChannel() { return readDwordOr("MidiOutChannel", 1); }
bool uReadBeatClockPassThroughReceive() { return readDwordOr("BeatClockPassThroughReceive", 1) != 0; }
bool uReadBeatClockPassThroughSend() { return readDwordOr("BeatClockPassThroughSend", 0) != 0; }

void uWriteBufferSizeMillisecs(DWORD millisecs) { writeDword("BufferSizeMillisecs", millisecs); }
void uWriteMidiInChannel(DWORD channel) { writeDword("MidiInChannel", channel); }
void uWriteMidiOutChannel(DWORD channel) { writeDword("MidiOutChannel", channel); }
void uWriteBeatClockPassThroughReceive(bool on) { writeDword("BeatClockPassThroughReceive", on ? 1 : 0); }
void uWriteBeatClockPassThroughSend(bool on) { writeDword("BeatClockPassThroughSend", on ? 1 : 0); }

void uReadInstallPath(char *buffer) {
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Quil\\Zerovanta", &key) != ERROR_SUCCESS) return;
  DWORD size = 0;
  char value[MAX_PATH + 1] = {};
  if (RegQueryValueExA(key, "InstallPath", nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS && size <= MAX_PATH &&
      RegQueryValueExA(key, "InstallPath", nullptr, nullptr, reinterpret_cast<BYTE *>(value), &size) == ERROR_SUCCESS &&
      size <= MAX_PATH && std::memchr(value, 0, MAX_PATH) != nullptr) {
    // A string that fills every byte without its terminating zero does not fit: the caller
    // appends to what it gets.
    std::memcpy(buffer, value, std::strlen(value) + 1);
  }
  RegCloseKey(key);
}
