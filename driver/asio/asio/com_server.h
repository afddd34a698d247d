// The DLL as an in-process COM server: one creatable class (the ASIO driver object), a class
// factory per DllGetClassObject, and the COM base class of the driver object.
//
// Counting: every CUnknown-derived object and every factory adds 1 to the process-wide object
// count while it lives; LockServer moves the server lock count. DllCanUnloadNow answers S_OK only
// when both are 0.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <atomic>

#include "vorflux/driver_interface.h"

// The driver's class id (also the interface id of its ASIO interface).
inline constexpr CLSID kQuilAsioDriverClassId = toPlatformGuid<CLSID>(kQuilAsioDriverClsid);

class CUnknown;

// One creatable class: its name, class id, create function (takes the outer unknown and an
// HRESULT to report through; returns the new object's non-delegating unknown or null) and an
// optional init routine called once when the DLL loads.
struct CFactoryTemplate {
  const char *name;
  const CLSID *classId;
  CUnknown *(*create)(IUnknown *outer, HRESULT *hr);
  void (*init)(bool loading, const CLSID *classId);
};

extern const CFactoryTemplate gFactoryTemplates[];
extern const int gFactoryTemplateCount;

// Live COM objects (CUnknown-derived objects and factories) and server locks of this process.
LONG uComObjectCount();
LONG uComServerLockCount();

// The COM base of the driver object. The CUnknown part of an object is its non-delegating
// unknown: an IUnknown whose three methods are NonDelegatingQueryInterface, NonDelegatingAddRef
// and NonDelegatingRelease. The interfaces a derived class hands out forward their IUnknown
// methods to the owner: the outer unknown when aggregated, else this non-delegating unknown.
class CUnknown : public IUnknown {
 public:
  explicit CUnknown(IUnknown *outer);
  CUnknown(const CUnknown &) = delete;
  CUnknown &operator=(const CUnknown &) = delete;

  // The IUnknown of the non-delegating unknown; derived classes do not override these.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) final;
  ULONG STDMETHODCALLTYPE AddRef() final;
  ULONG STDMETHODCALLTYPE Release() final;

  // IID_IUnknown gives the non-delegating unknown, anything else E_NOINTERFACE (null out-pointer:
  // E_POINTER). Derived classes answer their own interfaces first.
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void **object);
  // Atomic; the new count, at least 1.
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef();
  // Atomic. At 0 the count is first set to 1, so that a balanced AddRef/Release made while the
  // object is being destroyed cannot destroy it a second time; then the object is deleted.
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease();
  virtual ~CUnknown();

  IUnknown *GetOwner() const { return fOwner; }

 protected:
  // Hands out an interface of the object: stores it and adds a reference through the
  // interface's own AddRef (which goes to the owner). Null out-pointer: E_POINTER.
  static HRESULT GetInterface(IUnknown *unknown, void **object);

 private:
  IUnknown *const fOwner;
  std::atomic<LONG> fRefCount;
};

// An interface whose IUnknown methods forward to the owner of the CUnknown part of Derived.
template <typename Interface, typename Derived>
class CDelegatingInterface : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override {
    return static_cast<Derived *>(this)->GetOwner()->QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<Derived *>(this)->GetOwner()->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<Derived *>(this)->GetOwner()->Release(); }
};

class CClassFactory final : public IClassFactory {
 public:
  explicit CClassFactory(const CFactoryTemplate *factoryTemplate);
  CClassFactory(const CClassFactory &) = delete;
  CClassFactory &operator=(const CClassFactory &) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  ~CClassFactory();
  const CFactoryTemplate *const fTemplate;
  std::atomic<ULONG> fRefCount;
};
