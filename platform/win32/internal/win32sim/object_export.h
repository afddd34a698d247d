// Events that leave the process: the memory page behind an event is a file (a memfd for unnamed
// events, a file under <root>/objects for named ones), so its descriptor can be duplicated, sent
// with SCM_RIGHTS or inherited, and any holder can set, reset and wait on the same event. The
// kernel host keeps a SharedEvent without any handle table; the Win32 event calls use the same
// class behind their handles.
#pragma once

#include "win32sim/handles.h"
#include "minwindef.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace win32sim {

class SharedEvent : public KernelObject {
 public:
  // Maps the event page behind fd. The descriptor is duplicated: the caller keeps its own.
  // Check valid() afterwards: a descriptor that is not an event page gives an invalid object.
  explicit SharedEvent(int fd);
  ~SharedEvent() override;

  // Same, returning nullptr (errno-free) when fd is not an event page.
  static std::shared_ptr<SharedEvent> fromFileDescriptor(int fd);

  bool valid() const { return page_ != nullptr; }
  bool manualReset() const { return manualReset_; }
  // The descriptor of the page, owned by this object: dup it to keep or send it.
  int fileDescriptor() const { return fd_; }

  // Signals the event: a manual-reset event releases every waiter and stays signalled until
  // reset; an auto-reset event releases exactly one waiter (or the next one to come).
  void set();
  void reset();
  bool isSet() const;
  // Waits up to timeoutMs (INFINITE: no limit; 0: poll). True when the event was signalled (an
  // auto-reset event is then consumed), false on time-out.
  bool wait(DWORD timeoutMs);

  std::atomic<uint32_t> *waitWord() override;
  bool waitWordShared() const override { return true; }
  bool tryAcquire() override;
  void undoAcquire() override;

 private:
  struct Page;
  Page *page_ = nullptr;
  int fd_ = -1;
  bool manualReset_ = false;
};

// The page descriptor of an event handle (owned by the handle: dup it to keep it), or -1 with
// ERROR_INVALID_HANDLE for anything that is not an event handle.
int eventFileDescriptor(HANDLE event);

// A new event handle on the event behind fd (which is duplicated, so the caller keeps its own).
// NULL with ERROR_INVALID_HANDLE when fd is not an event page.
HANDLE openEventFromFileDescriptor(int fd);

}  // namespace win32sim
