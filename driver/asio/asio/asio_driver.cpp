// AAsio's life: creation, the COM identity, init, the buffer set-up with the host and the end.
#include "asio/asio_driver.h"

#include <cstring>
#include <new>

#include "asio/asio_block_frames.h"
#include "asio/device_wrapper_reopen.h"
#include "asio/settings_key.h"
#include "diagnostics/debug_log.h"

namespace {

constexpr int kInitReopenTries = 3;
constexpr DWORD kInitReopenPauseMs = 500;
constexpr DWORD kStreamingThreadEndMs = 20000;
constexpr DWORD kSharedBuffersPollMs = 10;
constexpr DWORD kSharedBuffersWaitMs = 2000;

uint32_t currentBlockFrames() {
  return uAsioBlockFramesForMillisecs(static_cast<int32_t>(uReadBufferSizeMillisecs()), kAsioSampleRate);
}

}  // namespace

CUnknown *AAsio::CreateInstance(IUnknown *outer, HRESULT *hr) {
  AAsio *object = new (std::nothrow) AAsio(outer);
  if (object != nullptr && object->fPlaybackBuffers == nullptr) {
    delete object;
    object = nullptr;
  }
  if (object == nullptr && hr != nullptr) *hr = E_OUTOFMEMORY;
  return object;
}

AAsio::AAsio(IUnknown *outer)
    : CUnknown(outer),
      fSamplePosition(0),
      fCallbacks(nullptr),
      fAsioTime{},
      fSystemTime{},
      fTimeInfoMode(0),
      fTimeCodeRead(0),
      fErrorText{},
      fCurrentBufferIndex(0),
      fClientProcessedBlockCount(0),
      fBlockClients(0),
      fSharedRecordBuffers(nullptr),
      fPlaybackBuffers(nullptr),
      fSharedJoinedPlaybackBuffersUnclipped(nullptr),
      fSharedJoinedPlaybackBuffersClipped(nullptr),
      fAsioInfo(nullptr),
      fIsInitialized(0),
      fIsStarted(0),
      fStreamingThread(nullptr),
      fSysHandle(nullptr),
      fInputActive{},
      fOutputActive{},
      fIsBufferSizeInited(0),
      fAreSharedBuffersValid(0),
      fIsOutputDelivered(0),
      fBufferGeneration(0),
      fSharedBuffersGeneration(0),
      fUseBuiltInSetupDialog(0),
      fBlockFrames(0),
      fDevice(nullptr) {
  uDebugLogLine(2, "AAsio constructing");
  fDevice = uQuilAudioOpen();
  fBlockFrames = currentBlockFrames();
  fPlaybackBuffers = new (std::nothrow) float[kAsioPlaybackBufferFloats]();
}

AAsio::~AAsio() {
  uDebugLogLine(2, "Starting disposing of AAsio instance");
  fIsInitialized.store(0);
  stop();
  if (fStreamingThread != nullptr) {
    if (WaitForSingleObject(fStreamingThread, kStreamingThreadEndMs) != WAIT_OBJECT_0) {
      uDebugLogLine(1, "Error, kernel IO thread is still running");
      // It still uses this object, its output buffers and its wrapper (a host callback or an I/O
      // control that does not return): freeing them now would pull them from under it.
      WaitForSingleObject(fStreamingThread, INFINITE);
    }
    CloseHandle(fStreamingThread);
  }
  fStreamingThread = nullptr;
  disposeBuffers();
  delete[] fPlaybackBuffers;
  fPlaybackBuffers = nullptr;
  uDeleteDeviceInterfaceWrapper(fDevice);
  fDevice = nullptr;
  uDebugLogLine(2, "Finished disposing of AAsio instance");
}

HRESULT STDMETHODCALLTYPE AAsio::NonDelegatingQueryInterface(REFIID riid, void **object) {
  // ASIO hosts ask for the driver interface by the driver's class id.
  if (IsEqualIID(riid, kQuilAsioDriverClassId)) return GetInterface(static_cast<IASIO *>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

ASIOBool AAsio::init(void *sysHandle) {
  uDebugLogLine(3, "AAsio init");
  if (fDevice == nullptr) fDevice = uQuilAudioOpen();
  if (fDevice == nullptr) {
    uDebugLogLine(1, "Failing ASIO init, because no device handle.");
    return ASIOFalse;
  }
  for (int tries = 0; fDevice->deviceHandle.load() == INVALID_HANDLE_VALUE && tries < kInitReopenTries; ++tries) {
    Sleep(kInitReopenPauseMs);
    uReopenDeviceIfInvalid(fDevice);
  }
  if (fDevice->deviceHandle.load() == INVALID_HANDLE_VALUE) {
    uDebugLogLine(1, "Failing ASIO init, because no internal device handle.");
    return ASIOFalse;
  }
  fIsInitialized.store(1);
  fSysHandle = sysHandle;
  timerOn();
  return ASIOTrue;
}

void AAsio::timerOn() {
  uDebugLogLine(2, "AAsio::timerOn");
  if (fStreamingThread != nullptr) return;
  fStreamingThread = CreateThread(nullptr, 0, uAsioStreamingThreadProc, this, 0, nullptr);
}

ASIOError AAsio::createBuffers(ASIOBufferInfo *bufferInfos, int32_t numChannels, int32_t bufferSize,
                               ASIOCallbacks *callbacks) {
  // The host's records are read and the host's callback is called below: absent ones are refused.
  if (callbacks == nullptr || numChannels < 0 || (bufferInfos == nullptr && numChannels > 0))
    return ASE_InvalidParameter;
  fBlockFrames = currentBlockFrames();
  if (static_cast<int64_t>(bufferSize) != static_cast<int64_t>(fBlockFrames)) {
    uDebugLogLine(1, "Tried to create buffers with wrong/old buffer size (%d, %d)", static_cast<int>(fBlockFrames),
                  static_cast<int>(bufferSize));
    return ASE_InvalidMode;
  }
  fBlockFrames = static_cast<uint32_t>(bufferSize);
  fIsBufferSizeInited.store(1);
  uDebugLogLine(1, "Setting up buffer of %d samples", static_cast<int>(fBlockFrames));

  // Only a set-up made for this buffer creation counts: one made before the last disposeBuffers
  // is being released with the kernel driver.
  const uint32_t generation = fBufferGeneration.load();
  auto sharedBuffersReady = [&] {
    return fAreSharedBuffersValid.load() != 0 && fSharedBuffersGeneration.load() == generation;
  };
  DWORD slept = 0;
  while (fStreamingThread != nullptr && fIsInitialized.load() != 0 && !sharedBuffersReady()) {
    if (fIsBufferSizeInited.load() == 0 || slept > kSharedBuffersWaitMs) break;
    if (slept > 0) uDebugLogPiece(2, ".");
    Sleep(kSharedBuffersPollMs);
    slept += kSharedBuffersPollMs;
  }
  if (!sharedBuffersReady()) return ASE_InvalidMode;

  std::memset(fInputActive, 0, sizeof fInputActive);
  std::memset(fOutputActive, 0, sizeof fOutputActive);
  int inputs = 0;
  int outputs = 0;
  const size_t halfBytes = static_cast<size_t>(fBlockFrames) * sizeof(float);
  for (int32_t i = 0; i < numChannels; ++i) {
    ASIOBufferInfo &info = bufferInfos[i];
    const int32_t channel = info.channelNum;
    if (info.isInput) {
      if (channel < 0 || channel >= kAsioInputChannels) return ASE_InvalidParameter;
      fInputActive[channel] = 1;
      info.buffers[0] = fSharedRecordBuffers + static_cast<size_t>(channel) * 2 * halfBytes;
      info.buffers[1] = static_cast<uint8_t *>(info.buffers[0]) + halfBytes;
      if (++inputs > kAsioInputChannels) return ASE_InvalidParameter;
    } else {
      if (channel < 0 || channel >= kAsioOutputChannels) return ASE_InvalidParameter;
      fOutputActive[channel] = 1;
      info.buffers[0] = reinterpret_cast<uint8_t *>(fPlaybackBuffers) + static_cast<size_t>(channel) * 2 * halfBytes;
      info.buffers[1] = static_cast<uint8_t *>(info.buffers[0]) + halfBytes;
      if (++outputs > kAsioOutputChannels) return ASE_InvalidParameter;
    }
  }

  fCallbacks = callbacks;
  const int32_t timeInfo =
      callbacks->asioMessage != nullptr ? callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) : 0;
  if (timeInfo != 0) {
    fTimeInfoMode = 1;
    fAsioTime.timeInfo.speed = 1.0;
    fAsioTime.timeInfo.systemTime = {0, 0};
    fAsioTime.timeInfo.samplePosition = {0, 0};
    fAsioTime.timeInfo.sampleRate = kAsioSampleRate;
    fAsioTime.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    fAsioTime.timeCode.speed = 1.0;
    fAsioTime.timeCode.timeCodeSamples = {0, 0};
    fAsioTime.timeCode.flags = kTcValid | kTcRunning;
  } else {
    fTimeInfoMode = 0;
  }
  return ASE_OK;
}

ASIOError AAsio::disposeBuffers() {
  uDebugLogLine(2, "AAsio::disposeBuffers");
  fIsBufferSizeInited.store(0);
  fCallbacks = nullptr;
  // The host's buffers of this creation are gone; the next createBuffers waits for a set-up of
  // its own (the thread releases this one with the kernel driver first).
  fBufferGeneration.fetch_add(1);
  stop();
  return ASE_OK;
}

bool AAsio::requestReset() {
  ASIOCallbacks *callbacks = fCallbacks;
  if (callbacks == nullptr) {
    uDebugLogLine(1, "Reset attempted, but no callback");
    return false;
  }
  uDebugLogLine(2, "Reset invoked");
  if (callbacks->asioMessage != nullptr) callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
  return true;
}
