// The streaming thread of an initialised AAsio. It sets up the shared buffers with the kernel
// driver when the host creates its buffers, tells the driver when this client streams, follows the
// driver's block count on the buffer-ready event, calls the host once per block and delivers its
// output; when streaming breaks it asks the host for a reset, once a second until the host
// disposes of its buffers. Each disposal ends the set-up with the driver (message 8 off, buffers
// released), so the next creation gets a set-up of its own.
//
// Per block the loop makes no allocation and no system call beyond the event reset and wait, the
// tick count and timeGetTime (in the buffer switch); logging is one comparison while it is off.
#include <mmsystem.h>

#include <atomic>
#include <cstdio>

#include "asio/asio_driver.h"
#include "asio/priority_negotiation.h"
#include "asio/settings_key.h"
#include "asio/streaming_restart_count.h"
#include "control/device_messages.h"
#include "diagnostics/debug_log.h"
#include "diagnostics/statistics_thread.h"

namespace {

constexpr DWORD kOuterPassMs = 10;
constexpr DWORD kHostStoppedPollMs = 64;
constexpr DWORD kStoppedStatePollMs = 20;
constexpr DWORD kEventWaitMs = 100;
constexpr DWORD kResetRepeatMs = 1000;
constexpr char kBufferReadyEventName[] = "QuilZerovantaAsioBufferReady";

std::atomic<int> gLoggingIds{0};

bool boostEnabledOnThisSystem() {
  const DWORD major = GetVersion() & 0xFF;
  return major >= 6 && uReadIsRealTimeEnabled();
}

// The thread's state; it lives as long as the thread.
class StreamingThread {
 public:
  explicit StreamingThread(AAsio *driver) : driver_(driver), loggingId_(gLoggingIds.fetch_add(1) + 1) {}
  void run();

 private:
  // Client id, event and kIoCtlInitBuffers; true when the shared buffers are set up.
  bool setUp();
  void endSetUp();
  void streamSetUp();
  void sendStreaming(int32_t on);
  bool join(AsioInfo *info);
  void leave();
  void takeBlockClients(AsioInfo *info);
  bool stillSetUp() const {
    return driver_->isInitialized() && driver_->isBufferSizeInited() && driver_->bufferGeneration() == generation_;
  }
  void waitForBlock(AsioInfo *info, DWORD timeoutMs, DWORD *result);
  void followWhileHostStopped(AsioInfo *info);
  void bail();

  AAsio *driver_;
  int loggingId_;
  DeviceInterfaceWrapper *wrapper_ = nullptr;
  HANDLE event_ = nullptr;
  bool setUpDone_ = false;
  uint32_t generation_ = 0;
  ULONG clientSlot_ = 0;
  uint64_t processed_ = 0;
  uint64_t deadlineAddend_ = 0;
  bool notified_ = false;
  bool counted_ = false;  // the driver counts this client in the mix (message 8 set to 1)
  bool stopped_ = false;
  bool stillNeedsReset_ = false;
  bool resetIssued_ = false;
  DWORD resetTime_ = 0;
  uint32_t restartSnapshot_ = 0;
  bool boostEnabled_ = false;
  bool priorityNegotiated_ = false;
  HANDLE statisticsThread_ = nullptr;
};

void StreamingThread::sendStreaming(int32_t on) {
  if (!SendDeviceValue(wrapper_, static_cast<int32_t>(kDevMsgClientStreaming), static_cast<int32_t>(kDevMsgSet), on,
                       nullptr) &&
      on != 0)
    uDebugLogLine(1, "Failed to notify driver of starting streaming");
}

// The driver's 64-bit block count from the low 32 bits it replies with, taken near `now`.
uint64_t blockNear(uint64_t now, uint32_t low) {
  return now + static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(low - static_cast<uint32_t>(now))));
}

// The host started: from the block the driver names on, this client is counted in every block's
// mix, so it follows the driver's count from there. The count at set-up is long gone by now (a
// host starts when it likes): following from it would replay each block since, as late blocks.
bool StreamingThread::join(AsioInfo *info) {
  uint32_t first = 0;
  if (!SendDeviceValue(wrapper_, static_cast<int32_t>(kDevMsgClientStreaming), static_cast<int32_t>(kDevMsgSet), 1,
                       &first))
    return false;
  counted_ = true;
  const uint64_t count = asioinfo::blockCount(info);
  processed_ = first != 0 ? blockNear(count, first) - 1 : count;
  driver_->setClientProcessedBlockCount(processed_);
  return true;
}

// The client stops being counted from the block the driver names on; the blocks before it are
// still waiting for this client's share, which is silence.
void StreamingThread::leave() {
  uint32_t first = 0;
  const bool sent = SendDeviceValue(wrapper_, static_cast<int32_t>(kDevMsgClientStreaming),
                                    static_cast<int32_t>(kDevMsgSet), 0, &first);
  if (!counted_ || !sent) return;
  counted_ = false;
  AsioInfo *info = uGetAsioInfo(wrapper_);
  if (info == nullptr || first == 0) return;
  const uint64_t end = blockNear(asioinfo::blockCount(info), first);
  takeBlockClients(info);
  while (processed_ + 1 < end) driver_->contributeSilence(++processed_);
  driver_->setClientProcessedBlockCount(processed_);
}

// The count of streaming clients belongs to the block the driver counted last; it is this
// client's block when the client reached it in time.
void StreamingThread::takeBlockClients(AsioInfo *info) {
  const uint64_t before = asioinfo::blockCount(info);
  const uint32_t clients = asioinfo::readWord(info, offsetof(AsioInfo, activeClientCount));
  if (asioinfo::blockCount(info) == before && before <= processed_ + 1) driver_->setBlockClients(clients);
}

bool StreamingThread::setUp() {
  generation_ = driver_->bufferGeneration();
  uint32_t clientId = 0;
  if (!uWrappedDeviceIoControl(wrapper_, kIoCtlGetClientId, nullptr, 0, &clientId, sizeof clientId)) {
    uDebugLogLine(1, "Bad result from get client id IOCTL; logging ID: %d", loggingId_);
    // One failed request (the device away for a moment) costs this buffer creation, not the
    // object: the host is asked for a reset and the next creation tries again.
    return false;
  }
  if (event_ == nullptr) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%u", kBufferReadyEventName, clientId);
    // Default security (the creating user): the driver takes its reference through the handle.
    event_ = CreateEventA(nullptr, TRUE, FALSE, name);
  }
  uDebugLogLine(2, "Invoking kIoCtlInitBuffers for block size %d, sample rate %d, logging id %d",
                static_cast<int>(driver_->blockFrames()), static_cast<int>(kSampleRate), loggingId_);
  InitBuffersIn in{};
  in.bufferReadyEvent = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(event_));
  InitBuffersOut out{};
  setUpDone_ = event_ != nullptr &&
               uWrappedDeviceIoControl(wrapper_, kIoCtlInitBuffers, &in, sizeof in, &out, sizeof out);
  if (!setUpDone_) return false;
  uDebugLogLine(2, "Retrieving asio info: %llx for; logging ID: %d", static_cast<unsigned long long>(out.asioInfo),
                loggingId_);
  driver_->setSharedBuffers(reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(out.recordBuffer)),
                            reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(out.clippedPlaybackBuffer)),
                            reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(out.unclippedPlaybackBuffer)),
                            reinterpret_cast<AsioInfo *>(static_cast<uintptr_t>(out.asioInfo)), generation_);
  clientSlot_ = out.clientSlot;
  return true;
}

// The host disposed of its buffers (or the object goes): the driver stops counting this client and
// releases its views, so that the next creation's kIoCtlInitBuffers is accepted.
void StreamingThread::endSetUp() {
  leave();
  driver_->forgetSharedBuffers();
  uWrappedDeviceIoControl(wrapper_, kIoCtlDisposeOfBuffers, nullptr, 0, nullptr, 0);
  setUpDone_ = false;
}

void StreamingThread::waitForBlock(AsioInfo *info, DWORD timeoutMs, DWORD *result) {
  *result = WAIT_OBJECT_0;
  if (asioinfo::blockCount(info) == processed_) {
    // Reset, then test again: a boundary between the first test and the reset still shows.
    ResetEvent(event_);
    if (asioinfo::blockCount(info) == processed_) {
      *result = WaitForSingleObject(event_, timeoutMs);
      ResetEvent(event_);
    }
  }
  if (asioinfo::blockCount(info) > processed_) *result = WAIT_OBJECT_0;
}

// A host that stopped after it started is still counted as streaming by the driver (message 8
// stays on until its buffers are disposed of): it follows the blocks and counts its share of each
// block's mix as silence, so the other clients' mix completes without it.
void StreamingThread::followWhileHostStopped(AsioInfo *info) {
  if (!notified_ || info == nullptr) {
    Sleep(kHostStoppedPollMs);
    return;
  }
  DWORD result = 0;
  waitForBlock(info, kHostStoppedPollMs, &result);
  takeBlockClients(info);
  const uint64_t count = asioinfo::blockCount(info);
  while (processed_ < count && driver_->isBufferSizeInited()) driver_->contributeSilence(++processed_);
  driver_->setClientProcessedBlockCount(processed_);
}

void StreamingThread::bail() {
  stillNeedsReset_ = !driver_->requestReset();
  stopped_ = true;
}

void StreamingThread::streamSetUp() {
  AsioInfo *setUpInfo = uGetAsioInfo(wrapper_);
  processed_ = asioinfo::blockCount(setUpInfo);
  driver_->setClientProcessedBlockCount(processed_);
  const uint64_t millisecondFrames = kSampleRate / 1000;
  deadlineAddend_ = ((static_cast<uint64_t>(driver_->blockFrames()) * 3) / 2) / millisecondFrames * 10000;
  uDebugLogLine(2, "Time offset addend = %lld", static_cast<long long>(deadlineAddend_));
  notified_ = counted_ = stopped_ = stillNeedsReset_ = resetIssued_ = false;
  resetTime_ = 0;
  restartSnapshot_ = uStreamingRestartCount();

  while (stillSetUp()) {
    AsioInfo *info = uGetAsioInfo(wrapper_);
    if (!driver_->isStarted()) {
      followWhileHostStopped(info);
      uDebugLogPiece(2, "z");
      driver_->logBufferState(wrapper_);
      continue;
    }
    // Without asioInfo there is no count to follow: the stopped state below waits for it.
    if (!notified_ && info != nullptr) {
      if (!join(info)) {
        uDebugLogLine(1, "Failed to notify driver of starting streaming");
        continue;
      }
      notified_ = true;
    }
    const bool streamingOff = info == nullptr || !asioinfo::streamingEnabled(info);
    if (stopped_ || stillNeedsReset_ || streamingOff) {
      const DWORD now = GetTickCount();
      if (resetTime_ == 0) resetTime_ = now;
      if (!resetIssued_ || now - resetTime_ > kResetRepeatMs) {
        stillNeedsReset_ = !driver_->requestReset();
        resetIssued_ = true;
        resetTime_ = now;
      }
      uDebugLogLine(1, "? (%d) isStreamingStopped: %d; stillNeedsReset: %d; !isStreamingEnabled: %d", loggingId_,
                    stopped_ ? 1 : 0, stillNeedsReset_ ? 1 : 0,
                    info != nullptr && !asioinfo::streamingEnabled(info) ? 1 : 0);
      Sleep(kStoppedStatePollMs);
      continue;
    }
    resetTime_ = 0;
    // The debug log's statistics thread, once per run and only while the log is open.
    if (statisticsThread_ == nullptr) uStartAsioDebugLogThread(driver_, &statisticsThread_);

    if (boostEnabled_) {
      if (!priorityNegotiated_) {
        priorityNegotiated_ = true;
        uNegotiateElevatedPriority(wrapper_);
      }
      if (clientSlot_ < kClientSlots)
        asioinfo::setClientDeadline(info, clientSlot_, asioinfo::lastBlockTime(info) + deadlineAddend_);
    }

    DWORD waitResult = 0;
    waitForBlock(info, kEventWaitMs, &waitResult);

    const uint32_t driverBlockFrames = asioinfo::readWord(info, offsetof(AsioInfo, blockFrames));
    if (driverBlockFrames != 0 && driverBlockFrames != driver_->blockFrames()) {
      driver_->setIsOutputDelivered(false);
      driver_->switchBuffers(static_cast<uint32_t>(processed_ & 1));
      uDebugLogLine(2, "Bailing, because block frames changed from %d to %d; logging ID: %d",
                    static_cast<int>(driver_->blockFrames()), static_cast<int>(driverBlockFrames), loggingId_);
      bail();
      continue;
    }
    if (!asioinfo::streamingEnabled(info)) {
      uDebugLogLine(2, "Streaming isn't enabled, so bailing; logging ID: %d", loggingId_);
      bail();
      continue;
    }
    const uint64_t count = asioinfo::blockCount(info);
    if (processed_ >= count) {
      uDebugLogLine(1, "clientProcessedBlockCount (%d) >= asioInfo->asioBlockCount (%d); logging ID: %d",
                    static_cast<int>(processed_), static_cast<int>(count), loggingId_);
      processed_ = count;
      driver_->setClientProcessedBlockCount(processed_);
      const uint32_t restarts = uStreamingRestartCount();
      if (restarts != restartSnapshot_) {
        restartSnapshot_ = restarts;
        driver_->requestReset();
      }
      sendStreaming(1);
      continue;
    }
    takeBlockClients(info);
    ++processed_;
    // A block whose output this client drops is one slip, counted once: the blocks still to be
    // caught up are counted as they come, not again at every block before them.
    const bool behind = count >= processed_ + 2;
    if (behind) asioinfo::addUserSlips(info, 1);
    driver_->setClientProcessedBlockCount(processed_);
    if (waitResult == WAIT_TIMEOUT) {
      uDebugLogLine(1, "Timeout waiting for audio");
    } else if (waitResult != WAIT_OBJECT_0) {
      const DWORD error = GetLastError();
      char *text = nullptr;
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, error,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&text), 0, nullptr);
      uDebugLogLine(2, "Wait for kernel event failed, so bailing: %x, %x, %s; logging ID: %d",
                    static_cast<unsigned>(waitResult), static_cast<unsigned>(error), text != nullptr ? text : "",
                    loggingId_);
      LocalFree(text);
      bail();
      continue;
    }
    driver_->setIsOutputDelivered(false);
    driver_->switchBuffers(static_cast<uint32_t>(processed_ & 1));
    if (!behind) {
      driver_->outputReady();
    } else {
      // The host's output of a block it is late for is dropped, but its share of the mix still
      // counts, so the other clients' block completes.
      driver_->setIsOutputDelivered(true);
      driver_->contributeSilence(processed_);
    }
  }
  leave();
}

void StreamingThread::run() {
  uDebugLogLine(2, "Begin ASIO kernel streaming thread; logging ID: %d", loggingId_);
  wrapper_ = driver_->device();
  uSetNoReopen(wrapper_);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  boostEnabled_ = boostEnabledOnThisSystem();

  while (driver_->isInitialized()) {
    Sleep(kOuterPassMs);
    if (setUpDone_ && (!driver_->isBufferSizeInited() || driver_->bufferGeneration() != generation_)) endSetUp();
    if (!driver_->isBufferSizeInited()) {
      uDebugLogLine(2, "; (%d)", loggingId_);
      continue;
    }
    if (wrapper_ == nullptr) {
      uDebugLogLine(1, "Bad handle from uCreateQuilAudioDeviceInterfaceWrapper; logging ID: %d", loggingId_);
      break;
    }
    if (!setUpDone_) setUp();
    if (!setUpDone_ || uGetAsioInfo(wrapper_) == nullptr) {
      uDebugLogLine(2, "Failure in kIoCtlInitBuffers, so bailing; logging ID: %d", loggingId_);
      driver_->setIsBufferSizeInited(false);
      driver_->requestReset();
      continue;
    }
    streamSetUp();
  }

  if (wrapper_ != nullptr) {
    if (setUpDone_) {
      endSetUp();
    } else {
      sendStreaming(0);
    }
  }
  // While the object is being destroyed the host is releasing it: no reset request reaches it then.
  if (driver_->isInitialized()) {
    driver_->clearBuffers();
  } else {
    driver_->setIsBufferSizeInited(false);
  }
  if (event_ != nullptr && !CloseHandle(event_)) {
    uDebugLogLine(1, "Failed to close kernel->client event handle, so bailing; logging ID: %d", loggingId_);
    if (driver_->isInitialized()) driver_->requestReset();
  }
  // The object is no longer initialised, so the statistics loop ends: a bounded wait.
  uStopAsioDebugLogThread(&statisticsThread_);
  uDebugLogLine(2, "End ASIO kernel streaming thread; logging ID: %d", loggingId_);
}

}  // namespace

DWORD WINAPI uAsioStreamingThreadProc(LPVOID asio) {
  StreamingThread thread(static_cast<AAsio *>(asio));
  thread.run();
  return 0;
}
