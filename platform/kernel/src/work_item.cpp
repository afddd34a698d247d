// Framework work items and the system worker threads that run them at passive level.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework.h"
#include "irql.h"
#include "kmsim/bugcheck.h"
#include "wdf.h"

namespace kmsim {
namespace {

constexpr int kWorkerThreads = 2;

class WorkQueue {
 public:
  static WorkQueue &instance() {
    // Never destroyed: workers may still run while the process exits.
    static WorkQueue *queue = new WorkQueue();
    return *queue;
  }

  void enqueue(WorkItem &item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (item.queued) return;
    item.reference();
    item.queued = true;
    item.nextQueued = nullptr;
    *tail_ = &item;
    tail_ = &item.nextQueued;
    startWorkersLocked();
    wake_.notify_one();
  }

  // Takes a queued item off the queue; returns whether it was queued.
  bool remove(WorkItem &item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!item.queued) return false;
    for (WorkItem **link = &head_; *link; link = &(*link)->nextQueued) {
      if (*link == &item) {
        *link = item.nextQueued;
        if (tail_ == &item.nextQueued) tail_ = link;
        item.nextQueued = nullptr;
        item.queued = false;
        break;
      }
    }
    return true;
  }

  void waitIdle(WorkItem &item) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (item.running && item.runningThread == std::this_thread::get_id()) return;
    idle_.wait(lock, [&] { return !item.queued && !item.running; });
  }

  void drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return head_ == nullptr && running_ == 0; });
  }

 private:
  WorkQueue() = default;

  void startWorkersLocked() {
    if (started_) return;
    started_ = true;
    for (int i = 0; i < kWorkerThreads; ++i) std::thread([this] { run(); }).detach();
  }

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return head_ != nullptr; });
      WorkItem *item = head_;
      head_ = item->nextQueued;
      if (!head_) tail_ = &head_;
      item->nextQueued = nullptr;
      item->queued = false;
      item->running = true;
      item->runningThread = std::this_thread::get_id();
      ++running_;
      lock.unlock();
      execute(*item);
      lock.lock();
      item->running = false;
      item->runningThread = std::thread::id();
      idle_.notify_all();
      lock.unlock();
      item->dereference();  // the queue's reference; may free a deleted item (and its parents)
      lock.lock();
      --running_;
      idle_.notify_all();
    }
  }

  static void execute(WorkItem &item) {
    if (item.isDeleted()) return;
    Device *device = item.device();
    std::unique_lock<std::recursive_mutex> deviceSerial;
    std::unique_lock<std::mutex> itemSerial;
    if (item.config.AutomaticSerialization && device) {
      if (device->synchronizationScope() == WdfSynchronizationScopeDevice)
        deviceSerial = std::unique_lock<std::recursive_mutex>(device->callbackLock);
      else
        itemSerial = std::unique_lock<std::mutex>(device->workItemLock);
    }
    ScopedIrql passive(PASSIVE_LEVEL);
    item.config.EvtWorkItemFunc(item.handleAs<WDFWORKITEM>());
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  WorkItem *head_ = nullptr;
  WorkItem **tail_ = &head_;
  int running_ = 0;
  bool started_ = false;
};

}  // namespace

void enqueueWorkItem(WorkItem &item) { WorkQueue::instance().enqueue(item); }

void WorkItem::dispose() {
  if (WorkQueue::instance().remove(*this)) dereference();  // the queue's reference
  WorkQueue::instance().waitIdle(*this);
}

void drainWorkItems() { WorkQueue::instance().drain(); }

}  // namespace kmsim

using namespace kmsim;

extern "C" {

NTSTATUS WdfWorkItemCreate(PWDF_WORKITEM_CONFIG Config, PWDF_OBJECT_ATTRIBUTES Attributes, WDFWORKITEM *WorkItem) {
  if (!Config || Config->Size != sizeof(WDF_WORKITEM_CONFIG) || !Config->EvtWorkItemFunc || !WorkItem)
    return STATUS_INVALID_PARAMETER;
  if (!Attributes || !Attributes->ParentObject) return STATUS_INVALID_PARAMETER;
  Object *parent = Object::fromHandle(Attributes->ParentObject);
  if (!parent || (parent->kind() != ObjectKind::Device && parent->kind() != ObjectKind::Queue))
    return STATUS_INVALID_PARAMETER;
  kmsim::WorkItem *item;
  NTSTATUS status = createObject(Attributes, nullptr, &item);
  if (!NT_SUCCESS(status)) return status;
  item->config = *Config;
  *WorkItem = item->handleAs<WDFWORKITEM>();
  return STATUS_SUCCESS;
}

VOID WdfWorkItemEnqueue(WDFWORKITEM WorkItem) {
  auto *item = Object::fromHandleAs<kmsim::WorkItem>(WorkItem);
  if (!item || item->isDeleted()) return;
  enqueueWorkItem(*item);
}

WDFOBJECT WdfWorkItemGetParentObject(WDFWORKITEM WorkItem) {
  auto *item = Object::fromHandleAs<kmsim::WorkItem>(WorkItem);
  return item && item->parent() ? item->parent()->handle() : nullptr;
}

VOID WdfWorkItemFlush(WDFWORKITEM WorkItem) {
  auto *item = Object::fromHandleAs<kmsim::WorkItem>(WorkItem);
  if (!item) return;
  if (!requireIrqlAtMost(PASSIVE_LEVEL, "WdfWorkItemFlush")) return;
  WorkQueue::instance().waitIdle(*item);
}

}  // extern "C"
