// The COM server's objects called in this process: the class object export, the factory, the
// driver object's identity and the counts behind DllCanUnloadNow.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include "asio/asio_driver.h"
#include "asio/com_server.h"
#include "temp_root.h"

namespace {

// {11111111-2222-3333-4444-555555555555}
constexpr CLSID kOtherClassId = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// An outer object for aggregation that only counts.
struct CountingOuter : IUnknown {
  // Refuses every interface and clears the output, so the aggregation test sees only the reference
  // counts that the driver forwards to this outer object.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Counts without ever deleting: the object lives on the test's stack.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Starts at 1 for the test's own reference, so a forwarded AddRef shows as 2 and its Release as
  // 1 again.
  ULONG refs = 1;
};

class ComObjects : public ::testing::Test {
 protected:
  // Each test starts with no factory, driver object or server lock alive; the destructor checks
  // the test left none, so every test must release all it took.
  ComObjects() { EXPECT_EQ(DllCanUnloadNow(), S_OK) << "a test before left objects behind"; }
  ~ComObjects() override { EXPECT_EQ(DllCanUnloadNow(), S_OK) << "objects left behind"; }

  IClassFactory *factory() {
    IClassFactory *f = nullptr;
    // EXPECT rather than ASSERT, since ASSERT cannot return a value; on failure callers get a null
    // pointer.
    EXPECT_EQ(DllGetClassObject(kQuilAsioDriverClassId, IID_IClassFactory, reinterpret_cast<void **>(&f)), S_OK);
    return f;
  }
  zvtest::TempRoot root;
};

TEST_F(ComObjects, ClassObjectOnlyForTheDriverClassAndFactoryInterfaces) {
  // Preset to a non-null value so the check below proves a failing call clears the output.
  void *object = reinterpret_cast<void *>(1);
  EXPECT_EQ(DllGetClassObject(kOtherClassId, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  object = reinterpret_cast<void *>(1);
  // Asks for the driver's class id as the interface: only IClassFactory and IUnknown are served,
  // so E_NOINTERFACE.
  EXPECT_EQ(DllGetClassObject(kQuilAsioDriverClassId, kQuilAsioDriverClassId, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(DllGetClassObject(kQuilAsioDriverClassId, IID_IClassFactory, nullptr), E_POINTER);

  IClassFactory *f = factory();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->AddRef(), 2u) << "handed out with one reference";
  EXPECT_EQ(f->Release(), 1u);
  void *same = nullptr;
  EXPECT_EQ(f->QueryInterface(IID_IUnknown, &same), S_OK);
  EXPECT_EQ(same, f);
  // Returns 1, not 0, because the successful QueryInterface took a reference of its own.
  EXPECT_EQ(f->Release(), 1u);
  EXPECT_EQ(f->QueryInterface(kQuilAsioDriverClassId, &same), E_NOINTERFACE);
  EXPECT_EQ(same, nullptr);
  EXPECT_EQ(f->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(f->CreateInstance(nullptr, kQuilAsioDriverClassId, nullptr), E_POINTER);
  // The last reference: the factory goes, which the fixture's destructor checks through
  // DllCanUnloadNow.
  EXPECT_EQ(f->Release(), 0u);
}

TEST_F(ComObjects, UnloadIsRefusedWhileAFactoryAnObjectOrALockExists) {
  IClassFactory *f = factory();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "factory";
  IASIO *driver = nullptr;
  ASSERT_EQ(f->CreateInstance(nullptr, kQuilAsioDriverClassId, reinterpret_cast<void **>(&driver)), S_OK);
  EXPECT_EQ(f->LockServer(TRUE), S_OK);
  // From here only the driver object and the lock keep the server loaded.
  f->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "driver object and lock";
  EXPECT_EQ(driver->Release(), 0u);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "lock";
  // A second factory releases the lock taken through the first, so the lock count belongs to the
  // server, not to one factory.
  IClassFactory *again = factory();
  EXPECT_EQ(again->LockServer(FALSE), S_OK);
  again->Release();
}

TEST_F(ComObjects, DriverAnswersItsClassIdWithIasioAndIUnknownWithTheInnerUnknown) {
  IClassFactory *f = factory();
  IUnknown *unknown = nullptr;
  // Asking for IID_IUnknown hands out the inner unknown that later answers for the object's
  // identity.
  ASSERT_EQ(f->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&unknown)), S_OK);
  f->Release();
  IASIO *driver = nullptr;
  ASSERT_EQ(unknown->QueryInterface(kQuilAsioDriverClassId, reinterpret_cast<void **>(&driver)), S_OK);
  char name[32] = {};
  driver->getDriverName(name);
  EXPECT_STREQ(name, "Quil Zerovanta");
  IUnknown *viaDriver = nullptr;
  ASSERT_EQ(driver->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&viaDriver)), S_OK);
  EXPECT_EQ(viaDriver, unknown) << "one identity";
  void *other = reinterpret_cast<void *>(1);
  EXPECT_EQ(driver->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(driver->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // Three references are held (unknown, driver, viaDriver), so the releases count down 2, 1, 0.
  EXPECT_EQ(viaDriver->Release(), 2u);
  EXPECT_EQ(driver->Release(), 1u);
  EXPECT_EQ(unknown->Release(), 0u);
}

TEST_F(ComObjects, AggregationOnlyForIUnknownAndTheInterfacesForwardToTheOuter) {
  IClassFactory *f = factory();
  CountingOuter outer;
  void *object = reinterpret_cast<void *>(1);
  // Aggregation is accepted only when IUnknown is requested; the refused call clears the output
  // and leaves the factory as the only object counted.
  EXPECT_EQ(f->CreateInstance(&outer, kQuilAsioDriverClassId, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "only the factory is left";

  IUnknown *inner = nullptr;
  ASSERT_EQ(f->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void **>(&inner)), S_OK);
  f->Release();
  IASIO *driver = nullptr;
  ASSERT_EQ(inner->QueryInterface(kQuilAsioDriverClassId, reinterpret_cast<void **>(&driver)), S_OK);
  // The driver interface's AddRef went to the outer object, 1 to 2, while the inner unknown's own
  // count was untouched.
  EXPECT_EQ(outer.refs, 2u) << "the interface's reference is the outer object's";
  driver->Release();
  EXPECT_EQ(outer.refs, 1u);
  // Releasing the inner unknown ends the driver object; outer.refs stays at its own 1.
  EXPECT_EQ(inner->Release(), 0u);
}

// Counts its destructions; its destructor takes and gives back a reference of its own.
class SelfReleasing : public CUnknown {
 public:
  // A null outer means the object is not aggregated.
  explicit SelfReleasing(int *destroyed) : CUnknown(nullptr), destroyed_(destroyed) {}
  ~SelfReleasing() override {
    IUnknown *self = nullptr;
    // Runs after the count reached 0: it takes a reference and releases it, a second drop to 0
    // while already being destroyed.
    if (NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void **>(&self)) == S_OK) self->Release();
    ++*destroyed_;
  }

 private:
  int *destroyed_;
};

TEST_F(ComObjects, LastReleaseDestroysOnceEvenWhenTheDestructorReleasesAgain) {
  int destroyed = 0;
  auto *object = new SelfReleasing(&destroyed);
  // A new object starts at 0, so the first AddRef returns 1.
  EXPECT_EQ(object->NonDelegatingAddRef(), 1u);
  EXPECT_EQ(object->NonDelegatingAddRef(), 2u);
  EXPECT_EQ(object->NonDelegatingRelease(), 1u);
  EXPECT_EQ(object->NonDelegatingRelease(), 0u);
  // The destructor's own Release must not destroy the object again: one destruction.
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
