// The process-wide handle table. Handle values are (slot + 1) * 4, like the small multiples of 4
// Windows hands out; freed slots are reused oldest first, so a stale handle value is unlikely to
// name a new object soon after its close.
#include <windows.h>

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "win32sim/handles.h"

namespace win32sim {
namespace {

constexpr size_t kMaxHandles = 1u << 20;

struct Entry {
  std::shared_ptr<KernelObject> object;
  DWORD access = 0;
};

struct Table {
  std::mutex lock;
  std::vector<Entry> slots;
  std::deque<size_t> freeSlots;
};

// Never destroyed: threads may still close handles while the process exits.
Table &table() {
  static Table *t = new Table;
  return *t;
}

bool slotOf(HANDLE handle, size_t &slot) {
  auto value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || value % 4 != 0 || value / 4 > kMaxHandles) return false;
  slot = value / 4 - 1;
  return true;
}

bool isPseudoHandle(HANDLE handle) { return handle == GetCurrentProcess() || handle == GetCurrentThread(); }

}  // namespace

HANDLE insertHandle(std::shared_ptr<KernelObject> obj, DWORD grantedAccess) {
  if (!obj) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Table &t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  size_t slot;
  if (!t.freeSlots.empty()) {
    slot = t.freeSlots.front();
    t.freeSlots.pop_front();
  } else if (t.slots.size() < kMaxHandles) {
    slot = t.slots.size();
    t.slots.emplace_back();
  } else {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
  }
  t.slots[slot] = Entry{std::move(obj), grantedAccess};
  return reinterpret_cast<HANDLE>((slot + 1) * 4);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle, DWORD *grantedAccess) {
  size_t slot;
  if (!slotOf(handle, slot)) return nullptr;
  Table &t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (slot >= t.slots.size() || !t.slots[slot].object) return nullptr;
  if (grantedAccess != nullptr) *grantedAccess = t.slots[slot].access;
  return t.slots[slot].object;
}

}  // namespace win32sim

using namespace win32sim;

extern "C" {

HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
HANDLE WINAPI GetCurrentThread(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

// Closing a pseudo handle has no effect and succeeds, as on Windows; note that this includes
// INVALID_HANDLE_VALUE, which has the value of GetCurrentProcess().
BOOL WINAPI CloseHandle(HANDLE hObject) {
  if (isPseudoHandle(hObject)) return TRUE;
  size_t slot;
  std::shared_ptr<KernelObject> released;
  if (slotOf(hObject, slot)) {
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (slot < t.slots.size() && t.slots[slot].object) {
      released = std::move(t.slots[slot].object);
      t.slots[slot].access = 0;
      t.freeSlots.push_back(slot);
    }
  }
  if (!released) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  released.reset();  // the object's own clean-up runs outside the table lock
  return TRUE;
}

}  // extern "C"
