#include "asio/com_server.h"

#include "asio/com_counts.h"

CUnknown::CUnknown(IUnknown *outer) : fOwner(outer != nullptr ? outer : static_cast<IUnknown *>(this)), fRefCount(0) {
  uComObjectCreated();
}

CUnknown::~CUnknown() { uComObjectDestroyed(); }

HRESULT STDMETHODCALLTYPE CUnknown::QueryInterface(REFIID riid, void **object) {
  return NonDelegatingQueryInterface(riid, object);
}
ULONG STDMETHODCALLTYPE CUnknown::AddRef() { return NonDelegatingAddRef(); }
ULONG STDMETHODCALLTYPE CUnknown::Release() { return NonDelegatingRelease(); }

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void **object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown)) {
    *object = static_cast<IUnknown *>(this);
    NonDelegatingAddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
  LONG count = fRefCount.fetch_add(1) + 1;
  return static_cast<ULONG>(count > 1 ? count : 1);
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
  LONG count = fRefCount.fetch_sub(1) - 1;
  if (count == 0) {
    fRefCount.store(1);
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count > 1 ? count : 1);
}

HRESULT CUnknown::GetInterface(IUnknown *unknown, void **object) {
  if (object == nullptr) return E_POINTER;
  *object = unknown;
  unknown->AddRef();
  return S_OK;
}
