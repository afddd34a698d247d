// Object references: by handle only event objects, resolved in the current caller's handle table;
// counted references on event objects and on thread records.
#include <atomic>
#include <cstring>

#include "event_object.h"
#include "kmsim/accounting.h"
#include "kmsim/bugcheck.h"
#include "kmsim/thread_object.h"

namespace kmsim {
namespace {

constexpr uint32_t kEventObjectMagic = 0x45764F62;
std::atomic<size_t> gLiveEventReferences{0};

}  // namespace

EventObject *asEventObject(void *object) {
  auto *header = static_cast<DISPATCHER_HEADER *>(object);
  if (!header || header->Type != kExternalEventType) return nullptr;
  auto *event = reinterpret_cast<EventObject *>(object);
  if (event->magic != kEventObjectMagic) {
    reportBug("a released or corrupt event object was used");
    return nullptr;
  }
  return event;
}

size_t liveEventReferences() { return gLiveEventReferences.load(); }

}  // namespace kmsim

using namespace kmsim;

struct _OBJECT_TYPE {
  const char *name;
};

namespace {
_OBJECT_TYPE gEventType{"Event"};
POBJECT_TYPE gEventTypePointer = &gEventType;
}  // namespace

POBJECT_TYPE *ExEventObjectType = &gEventTypePointer;

extern "C" {

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID *Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation) {
  if (!Object) return STATUS_INVALID_PARAMETER;
  *Object = nullptr;
  if (!requireIrqlAtMost(PASSIVE_LEVEL, "ObReferenceObjectByHandle")) return STATUS_INVALID_DEVICE_STATE;
  if (ObjectType && ObjectType != &gEventType) return STATUS_OBJECT_TYPE_MISMATCH;
  std::shared_ptr<CallerContext> caller = CallerContext::current();
  if (!caller) return STATUS_INVALID_HANDLE;
  std::shared_ptr<ExternalEvent> event;
  // As on Windows, UserMode checks the handle's granted access; KernelMode trusts the caller.
  const uint32_t access = AccessMode == UserMode ? DesiredAccess : 0;
  NTSTATUS status = caller->lookupEvent(reinterpret_cast<uint64_t>(Handle), access, &event);
  if (!NT_SUCCESS(status)) return status;
  if (!event) return STATUS_INVALID_HANDLE;
  auto *record = new EventObject();
  std::memset(&record->header, 0, sizeof(record->header));
  record->header.Header.Type = kExternalEventType;
  record->header.Header.Size = sizeof(KEVENT) / sizeof(LONG);
  record->magic = 0x45764F62;
  record->event = std::move(event);
  record->owner = caller;
  gLiveEventReferences.fetch_add(1);
  if (HandleInformation) {
    HandleInformation->HandleAttributes = 0;
    HandleInformation->GrantedAccess = DesiredAccess;  // at least that much was checked
  }
  *Object = record;
  return STATUS_SUCCESS;
}

LONG_PTR ObfReferenceObject(PVOID Object) {
  // Thread records (KeGetCurrentThread) are counted objects too.
  if (ThreadObject *thread = ThreadObject::lookupRecord(Object)) {
    return thread->reference();
  }
  EventObject *event = asEventObject(Object);
  if (!event) {
    reportBug("ObReferenceObject on something that is no referenced object");
    return 0;
  }
  return event->references.fetch_add(1) + 1;
}

LONG_PTR ObfDereferenceObject(PVOID Object) {
  if (ThreadObject *thread = ThreadObject::lookupRecord(Object)) {
    return thread->release();
  }
  EventObject *event = asEventObject(Object);
  if (!event) {
    reportBug("ObDereferenceObject on something that is no referenced object");
    return 0;
  }
  long left = event->references.fetch_sub(1) - 1;
  if (left == 0) {
    event->magic = 0;
    delete event;
    gLiveEventReferences.fetch_sub(1);
  } else if (left < 0) {
    reportBug("an event object was dereferenced more often than referenced");
  }
  return left;
}

}  // extern "C"
