// Self-registration of COM servers: the two exports that regsvr32 calls and their error codes.
#pragma once

#include <objbase.h>

#define SELFREG_E_FIRST ((HRESULT)0x80040200)
#define SELFREG_E_TYPELIB ((HRESULT)0x80040200)
// SELFREG_E_CLASS (0x80040201) is declared with the other HRESULTs.

STDAPI DllRegisterServer(void);
STDAPI DllUnregisterServer(void);
