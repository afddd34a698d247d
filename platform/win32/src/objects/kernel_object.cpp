#include "objects/futex.h"
#include "win32sim/handles.h"

namespace win32sim {

KernelObject::~KernelObject() = default;

bool KernelObject::tryAcquire() {
  std::atomic<uint32_t> *word = waitWord();
  return word != nullptr && word->load(std::memory_order_acquire) != 0;
}

void SignalOnceObject::signal() { signalWaitWord(signalled_, false); }

void signalWaitWord(std::atomic<uint32_t> &word, bool shared) {
  word.store(1, std::memory_order_release);
  futex::wakeAll(&word, shared);
}


}  // namespace win32sim
