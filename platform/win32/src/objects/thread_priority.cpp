// Windows thread priorities on the host scheduler. Time-critical asks for SCHED_FIFO; where the
// process may not have it, and for every other level, the thread gets a nice value instead,
// limited to the lowest one the process may set. The Windows value is always recorded, so
// GetThreadPriority returns what was asked for even when the host could not grant it.
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <windows.h>

#include "objects/thread_object.h"
#include "win32sim/fifo_priorities.h"

namespace win32sim {
namespace {

int niceFor(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
      return 19;
    case THREAD_PRIORITY_LOWEST:
      return 10;
    case THREAD_PRIORITY_BELOW_NORMAL:
      return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL:
      return -5;
    case THREAD_PRIORITY_HIGHEST:
      return -10;
    case THREAD_PRIORITY_TIME_CRITICAL:
      return -20;
    default:
      return 0;
  }
}

int lowestAllowedNice() {
  if (geteuid() == 0) return -20;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return -20;
  long lowest = 20 - static_cast<long>(limit.rlim_cur);
  return static_cast<int>(lowest < -20 ? -20 : (lowest > 19 ? 19 : lowest));
}

bool isWindowsPriority(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

}  // namespace

void applyThreadPriority(pid_t tid, int priority) {
  if (priority == THREAD_PRIORITY_TIME_CRITICAL) {
    sched_param param{};
    param.sched_priority = kTimeCriticalFifoPriority;
    int maxFifo = sched_get_priority_max(SCHED_FIFO);
    if (maxFifo > 0 && param.sched_priority > maxFifo) param.sched_priority = maxFifo;
    if (sched_setscheduler(tid, SCHED_FIFO, &param) == 0) return;
  } else if (sched_getscheduler(tid) != SCHED_OTHER) {
    sched_param param{};
    sched_setscheduler(tid, SCHED_OTHER, &param);
  }
  int nice = niceFor(priority);
  int lowest = lowestAllowedNice();
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice < lowest ? lowest : nice);
}

bool raiseToRealTimeBoost(int tid) {
  sched_param current{};
  if (sched_getscheduler(tid) == SCHED_FIFO && sched_getparam(tid, &current) == 0 &&
      current.sched_priority >= kRealTimeBoostFifoPriority)
    return true;
  sched_param param{};
  param.sched_priority = kRealTimeBoostFifoPriority;
  return sched_setscheduler(tid, SCHED_FIFO, &param) == 0;
}

}  // namespace win32sim

using namespace win32sim;

extern "C" {

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
  std::shared_ptr<ThreadObject> thread;
  if (hThread != GetCurrentThread()) {
    thread = lookupHandleAs<ThreadObject>(hThread);
    if (!thread) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  if (!isWindowsPriority(nPriority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!thread) {
    currentThreadPriority().store(nPriority, std::memory_order_relaxed);
    applyThreadPriority(static_cast<pid_t>(GetCurrentThreadId()), nPriority);
    return TRUE;
  }
  thread->priority().store(nPriority, std::memory_order_relaxed);
  // A thread that has ended keeps only the record; its id may already belong to another thread.
  if (!thread->isSignalled()) applyThreadPriority(static_cast<pid_t>(thread->id()), nPriority);
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
  if (hThread == GetCurrentThread()) return currentThreadPriority().load(std::memory_order_relaxed);
  auto thread = lookupHandleAs<ThreadObject>(hThread);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return thread->priority().load(std::memory_order_relaxed);
}

}  // extern "C"
