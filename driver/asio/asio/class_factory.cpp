// The class factory and the two COM exports that hand it out and ask whether the DLL may go.
#include <atomic>
#include <new>

#include "asio/com_counts.h"
#include "asio/com_server.h"
#include "asio/dll_exports.h"

namespace {

std::atomic<LONG> gObjectCount{0};
// Moved only by LockServer, which COM calls on one thread at a time (apartment threading).
std::atomic<LONG> gServerLockCount{0};

}  // namespace

void uComObjectCreated() { gObjectCount.fetch_add(1); }
void uComObjectDestroyed() { gObjectCount.fetch_sub(1); }
void uComServerLock(bool lock) { gServerLockCount.fetch_add(lock ? 1 : -1, std::memory_order_relaxed); }
LONG uComObjectCount() { return gObjectCount.load(); }
LONG uComServerLockCount() { return gServerLockCount.load(std::memory_order_relaxed); }

CClassFactory::CClassFactory(const CFactoryTemplate *factoryTemplate) : fTemplate(factoryTemplate), fRefCount(0) {
  uComObjectCreated();
}

CClassFactory::~CClassFactory() { uComObjectDestroyed(); }

HRESULT STDMETHODCALLTYPE CClassFactory::QueryInterface(REFIID riid, void **object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
    *object = static_cast<IClassFactory *>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CClassFactory::AddRef() { return fRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG STDMETHODCALLTYPE CClassFactory::Release() {
  ULONG count = fRefCount.fetch_sub(1) - 1;
  if (count == 0) {
    delete this;
    return 0;
  }
  return count;
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(IUnknown *outer, REFIID riid, void **object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Aggregation hands the outer object the non-delegating unknown, and nothing else.
  if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  CUnknown *created = fTemplate->create(outer, &hr);
  if (created == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete created;
    return hr;
  }
  // The reference held across the query keeps the object alive; a failed query leaves the count
  // at 0 again, which destroys it.
  created->NonDelegatingAddRef();
  hr = created->NonDelegatingQueryInterface(riid, object);
  created->NonDelegatingRelease();
  return hr;
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL lock) {
  uComServerLock(lock != FALSE);
  return S_OK;
}

STDAPI ZV_DLL_EXPORT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
  for (int i = 0; i < gFactoryTemplateCount; ++i) {
    if (!IsEqualCLSID(rclsid, *gFactoryTemplates[i].classId)) continue;
    auto *factory = new (std::nothrow) CClassFactory(&gFactoryTemplates[i]);
    if (factory == nullptr) return E_OUTOFMEMORY;
    factory->AddRef();
    *ppv = static_cast<IClassFactory *>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI ZV_DLL_EXPORT DllCanUnloadNow(void) {
  return uComServerLockCount() > 0 || uComObjectCount() != 0 ? S_FALSE : S_OK;
}
