// The framework object model behind every WDF handle. Other stand-ins (USB targets, pipes, ...)
// derive their own kinds from Object and create them with createObject, so that parents, typed
// contexts, cleanup/destroy callbacks, deletion and references behave like every framework object.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "wdf.h"

namespace kmsim {

class Device;
class Driver;

enum class ObjectKind : uint8_t {
  Driver,
  Device,
  Queue,
  Request,
  FileObject,
  Memory,
  Timer,
  WorkItem,
  SpinLock,
  IoTarget,
  Extension,  // a kind another stand-in adds
};

class Object {
 public:
  virtual ~Object();
  Object(const Object &) = delete;
  Object &operator=(const Object &) = delete;

  ObjectKind kind() const { return kind_; }
  WDFOBJECT handle() const { return const_cast<Object *>(this); }
  template <class Handle>
  Handle handleAs() const {
    return reinterpret_cast<Handle>(handle());
  }

  // The object a handle names. A handle that names no live object is a driver bug: it is reported
  // (kmsim/bugcheck.h) and null is returned.
  static Object *fromHandle(WDFOBJECT handle);
  // As fromHandle, and the object must be of class T (a bug is reported otherwise).
  template <class T>
  static T *fromHandleAs(WDFOBJECT handle) {
    Object *object = fromHandle(handle);
    T *typed = object ? dynamic_cast<T *>(object) : nullptr;
    if (object && !typed) reportWrongKind(handle);
    return typed;
  }

  // The object owning a context pointer (WdfObjectContextGetObject), or null (reported).
  static Object *fromContext(void *context);

  Object *parent() const { return parent_; }
  // This object if it is a device, else the nearest device above it; null for driver-level objects.
  Device *device() const;
  Driver *driver() const;
  bool isDeleted() const { return deleted_.load(std::memory_order_acquire); }

  void reference();
  void dereference();
  // WdfObjectDelete: deletes the children (last created first), stops the object's own activity,
  // runs the cleanup callbacks and drops the creation reference. The memory and the destroy
  // callbacks follow when the last reference goes. A second delete does nothing.
  void deleteObject();

  // The context of the given type, or null.
  void *typedContext(PCWDF_OBJECT_CONTEXT_TYPE_INFO type) const;
  // Adds a zero-filled context described by attributes (type, size override, callbacks).
  NTSTATUS addContext(const WDF_OBJECT_ATTRIBUTES *attributes, void **context);

  WDF_EXECUTION_LEVEL executionLevel() const;
  WDF_SYNCHRONIZATION_SCOPE synchronizationScope() const;

  // Whether the driver may delete it with WdfObjectDelete (the framework owns devices, queues'
  // requests and file objects).
  virtual bool driverMayDelete() const { return true; }

 protected:
  explicit Object(ObjectKind kind);
  // Stops what the object does (timers cancelled, callbacks finished) before its cleanup callback
  // runs; called once, after the children are deleted.
  virtual void dispose() {}

 private:
  struct ContextBlock;
  friend NTSTATUS attachRootObject(Object *, const WDF_OBJECT_ATTRIBUTES *);
  friend NTSTATUS attachObject(Object *, const WDF_OBJECT_ATTRIBUTES *, Object *);
  static void reportWrongKind(WDFOBJECT handle);
  void destroy();
  void discard();  // frees an object that never became visible, without callbacks

  uint32_t magic_;
  ObjectKind kind_;
  std::atomic<bool> deleted_{false};
  std::atomic<long> references_{1};
  Object *parent_ = nullptr;
  std::vector<Object *> children_;
  ContextBlock *contexts_ = nullptr;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup_ = nullptr;
  PFN_WDF_OBJECT_CONTEXT_DESTROY destroy_ = nullptr;
  WDF_EXECUTION_LEVEL executionLevel_ = WdfExecutionLevelInheritFromParent;
  WDF_SYNCHRONIZATION_SCOPE synchronizationScope_ = WdfSynchronizationScopeInheritFromParent;
};

// Links a constructed object into the tree: parent from attributes->ParentObject, else
// defaultParent (null: the attributes must name one, STATUS_INVALID_PARAMETER otherwise); context
// from attributes; callbacks from attributes. On failure the object is destroyed without callbacks.
NTSTATUS attachObject(Object *object, const WDF_OBJECT_ATTRIBUTES *attributes, Object *defaultParent);

// Creates an object of class T (derived from Object; constructed with args) under the parent
// rules of attachObject. Fails with STATUS_INSUFFICIENT_RESOURCES when object creation is made
// to fail (kmsim/faults.h).
template <class T, class... Args>
NTSTATUS createObject(const WDF_OBJECT_ATTRIBUTES *attributes, Object *defaultParent, T **created,
                      Args &&...args) {
  *created = nullptr;
  T *object = new T(std::forward<Args>(args)...);
  NTSTATUS status = attachObject(object, attributes, defaultParent);
  if (NT_SUCCESS(status)) *created = object;
  return status;
}

// Number of framework objects alive (created and not yet freed), for leak checks.
size_t liveObjectCount();

}  // namespace kmsim
