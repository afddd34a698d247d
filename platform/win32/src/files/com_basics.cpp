// COM task memory and apartment set-up. There is no apartment machinery here: a thread's
// initialisations are only counted, so that nested calls answer S_FALSE as COM does.
#include <objbase.h>

#include <cstdlib>

#include "com/apartment.h"

namespace {
thread_local int tInitCount = 0;
}

bool win32sim::comInitializedOnThisThread() { return tInitCount > 0; }

extern "C" {

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) { return std::malloc(cb == 0 ? 1 : cb); }

LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb) { return std::realloc(pv, cb == 0 ? 1 : cb); }

void WINAPI CoTaskMemFree(LPVOID pv) { std::free(pv); }

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  (void)dwCoInit;
  if (pvReserved != nullptr) return E_INVALIDARG;
  return tInitCount++ == 0 ? S_OK : S_FALSE;
}

HRESULT WINAPI CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void WINAPI CoUninitialize(void) {
  if (tInitCount > 0) --tInitCount;
}

}  // extern "C"
