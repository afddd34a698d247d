// What the DLL exports, and nothing more: the four COM exports, the device probe and the control
// API (QZ17_). Everything else stays inside the module (the version script QuilAsioZerovanta.map
// here; a module definition file on Windows).
#pragma once

#if defined(_WIN32)
#define ZV_DLL_EXPORT __declspec(dllexport)
#else
#define ZV_DLL_EXPORT __attribute__((visibility("default")))
#endif

// Every exported name; the export test compares the module's dynamic symbol table with it.
inline constexpr const char *kDllExportNames[] = {
    "DllCanUnloadNow",
    "DllGetClassObject",
    "DllRegisterServer",
    "DllUnregisterServer",
    "QZ17_get_buffer_millisecs",
    "QZ17_set_buffer_millisecs",
    "uQuilAudioIsDeviceAvailable",
};
