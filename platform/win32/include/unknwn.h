// The two interfaces every COM object and class factory starts with, declared with the COM vtable
// layout: one pointer to a table of functions in declaration order, no virtual destructor, so
// that a C++ class deriving from them is laid out as a COM object is on Windows.
#pragma once

#include <windows.h>

extern "C" {
// {00000000-0000-0000-C000-000000000046}
extern const IID IID_IUnknown;
// {00000001-0000-0000-C000-000000000046}
extern const IID IID_IClassFactory;
}

#ifndef interface
#define interface struct
#endif

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown *LPUNKNOWN;

struct IClassFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};
typedef IClassFactory *LPCLASSFACTORY;
