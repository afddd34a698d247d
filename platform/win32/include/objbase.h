// COM basics the system code calls: GUID constants, GUID comparison and strings, task memory and
// apartment set-up. Interfaces and class factories are declared where the COM server needs them.
#pragma once

#include <windows.h>

#include <cstring>

// DEFINE_GUID declares a GUID constant; in the one translation unit that defines INITGUID before
// including this header it also defines it. A definition may appear in several units: the linker
// keeps one.
#undef DEFINE_GUID
#ifdef INITGUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  extern "C" const GUID __attribute__((weak)) name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) extern "C" const GUID name
#endif

typedef WCHAR OLECHAR;

#define NOERROR 0
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define COINIT_SPEED_OVER_MEMORY 0x8

extern "C" {
extern const GUID GUID_NULL;
}
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

inline int IsEqualGUID(REFGUID rguid1, REFGUID rguid2) { return std::memcmp(&rguid1, &rguid2, sizeof(GUID)) == 0; }
#define IsEqualIID(riid1, riid2) IsEqualGUID(riid1, riid2)
#define IsEqualCLSID(rclsid1, rclsid2) IsEqualGUID(rclsid1, rclsid2)
inline bool operator==(REFGUID guidOne, REFGUID guidOther) { return IsEqualGUID(guidOne, guidOther) != 0; }
inline bool operator!=(REFGUID guidOne, REFGUID guidOther) { return !(guidOne == guidOther); }

extern "C" {
// The braced upper-case form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", allocated with
// CoTaskMemAlloc (the caller frees it with CoTaskMemFree); E_OUTOFMEMORY when that fails.
HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR *lplpsz);
HRESULT WINAPI StringFromIID(REFIID rclsid, LPOLESTR *lplpsz);
// Writes the braced form into lpsz; returns its length with the terminator (39), or 0 when
// cchMax is smaller than that.
int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// Reads the braced form (hex digits in any case). Other text: CO_E_CLASSSTRING (CLSIDFromString),
// E_INVALIDARG (IIDFromString). A null string gives GUID_NULL.
HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPGUID lpiid);

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void WINAPI CoTaskMemFree(LPVOID pv);

// Counted per thread: S_OK for a thread's first call, S_FALSE for nested ones.
HRESULT WINAPI CoInitialize(LPVOID pvReserved);
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void WINAPI CoUninitialize(void);
}

// ---- Class objects (in-process servers only) ----
#include <unknwn.h>

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

extern "C" {
// The class's server is the module named by the default value of
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (a Windows path, loaded with LoadLibraryA and
// kept loaded until CoFreeUnusedLibraries finds it idle). Only CLSCTX_INPROC_SERVER is served;
// the thread must have called CoInitialize(Ex) (else CO_E_NOTINITIALIZED). Errors:
// REGDB_E_CLASSNOTREG (no such key or no path, or no in-process context asked for),
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) (the module does not load), CO_E_ERRORINDLL (no
// DllGetClassObject export), E_INVALIDARG / E_POINTER for bad arguments, else the server's own.
HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID *ppv);
// CoGetClassObject for IID_IClassFactory, then the factory's CreateInstance; the factory is
// released again. *ppv is cleared first.
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID *ppv);
// Unloads every server module loaded through COM whose DllCanUnloadNow answers S_OK.
void WINAPI CoFreeUnusedLibraries(void);
}

// The exports an in-process server offers.
STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv);
STDAPI DllCanUnloadNow(void);
