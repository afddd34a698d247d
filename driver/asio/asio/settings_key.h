// The user's settings: REG_DWORD values under HKEY_CURRENT_USER\SOFTWARE\Quil\Zerovanta, read anew
// at every use (another process may have changed them) and written where the system changes
// them. Registration does not create the key. Also the install location the installer writes.
#pragma once

#include <windows.h>

inline constexpr const char *kSettingsKeyPath = "SOFTWARE\\Quil\\Zerovanta";
inline constexpr DWORD kDefaultBufferSizeMillisecs = 8;
inline constexpr DWORD kMaxBufferSizeMillisecs = 50;

// Absent or unreadable: 8; 0 reads as 1; above 50 (unsigned) as 50.
DWORD uReadBufferSizeMillisecs();
// Absent or unreadable: on; else on when non-zero.
bool uReadIsRealTimeEnabled();
// Absent or unreadable: 1; else as stored.
DWORD uReadMidiInChannel();
DWORD uReadMidiOutChannel();
// Absent or unreadable: on; else on when non-zero.
bool uReadBeatClockPassThroughReceive();
// Absent or unreadable: off; else on when non-zero.
bool uReadBeatClockPassThroughSend();

// Each writes one REG_DWORD (booleans as 1 or 0), creating the key when it is missing. Failures
// are logged; there is no result.
void uWriteBufferSizeMillisecs(DWORD millisecs);
void uWriteMidiInChannel(DWORD channel);
void uWriteMidiOutChannel(DWORD channel);
void uWriteBeatClockPassThroughReceive(bool on);
void uWriteBeatClockPassThroughSend(bool on);

// HKEY_LOCAL_MACHINE\Software\Quil\Zerovanta "InstallPath" into a buffer of MAX_PATH bytes, read
// only when it fits (the value type is not tested). Any failure leaves the buffer as it was.
void uReadInstallPath(char *buffer);
