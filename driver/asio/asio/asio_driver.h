// AAsio: the ASIO driver object an ASIO host creates through COM. A fixed stream format (48,000
// Hz, 12 inputs, 8 outputs, 32-bit float), a block size from the user's buffer-length setting,
// input buffers that lie in the memory shared with the kernel driver and output buffers of its
// own. Its streaming thread (started by init) sets up the shared buffers and calls the host once
// per block; the object reaches the kernel driver only through its device wrapper.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "asio/asio_interface.h"
#include "asio/com_server.h"
#include "asio/device_wrapper.h"

inline constexpr int32_t kAsioInputChannels = 12;
inline constexpr int32_t kAsioOutputChannels = 8;
inline constexpr double kAsioSampleRate = 48000.0;
inline constexpr uint32_t kAsioLargestBlockFrames = 3000;
// 8 channels × 2 halves × 3000 frames, and one float to spare.
inline constexpr size_t kAsioPlaybackBufferFloats = 48001;
inline constexpr int kAsioErrorTextChars = 130;
// future() selector that makes controlPanel show the built-in settings dialog.
inline constexpr int32_t kAsioSelectBuiltInSetupDialog = static_cast<int32_t>(0xC41E5A37u);

class AAsio : public CDelegatingInterface<IASIO, AAsio>, public CUnknown {
 public:
  // The class factory's create function: a new object (its non-delegating unknown), or null with
  // E_OUTOFMEMORY.
  static CUnknown *CreateInstance(IUnknown *outer, HRESULT *hr);

  explicit AAsio(IUnknown *outer);
  ~AAsio() override;

  // The driver's class id yields IASIO; everything else goes to CUnknown.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void **object) override;

  using CUnknown::GetOwner;

  ASIOBool init(void *sysHandle) override;
  void getDriverName(char *name) override;
  int32_t getDriverVersion() override;
  void getErrorMessage(char *string) override;
  ASIOError start() override;
  ASIOError stop() override;
  ASIOError getChannels(int32_t *numInputChannels, int32_t *numOutputChannels) override;
  ASIOError getLatencies(int32_t *inputLatency, int32_t *outputLatency) override;
  ASIOError getBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferredSize, int32_t *granularity) override;
  ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
  ASIOError getSampleRate(ASIOSampleRate *sampleRate) override;
  ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
  ASIOError getClockSources(ASIOClockSource *clocks, int32_t *numSources) override;
  ASIOError setClockSource(int32_t reference) override;
  ASIOError getSamplePosition(ASIOSamples *sPos, ASIOTimeStamp *tStamp) override;
  ASIOError getChannelInfo(ASIOChannelInfo *info) override;
  ASIOError createBuffers(ASIOBufferInfo *bufferInfos, int32_t numChannels, int32_t bufferSize,
                          ASIOCallbacks *callbacks) override;
  ASIOError disposeBuffers() override;
  ASIOError controlPanel() override;
  ASIOError future(int32_t selector, void *opt) override;
  ASIOError outputReady() override;

  // A sample position as ASIO's two 32-bit words.
  static ASIOSamples splitSamplePosition(double position);

  // Asks the host to set the driver up again; false when no host callbacks are known.
  bool requestReset();

  // For the streaming thread.
  bool isInitialized() const { return fIsInitialized.load() != 0; }
  bool isStarted() const { return fIsStarted.load() != 0; }
  bool isBufferSizeInited() const { return fIsBufferSizeInited.load() != 0; }
  uint32_t blockFrames() const { return fBlockFrames; }
  DeviceInterfaceWrapper *device() const { return fDevice; }
  void setClientProcessedBlockCount(uint64_t count) { fClientProcessedBlockCount = count; }
  // The driver's count of streaming clients for the block being processed: the contributions that
  // complete its mix. Taken by the streaming thread when it reaches the block in time.
  void setBlockClients(uint32_t clients) { fBlockClients = clients; }
  void setIsOutputDelivered(bool delivered) { fIsOutputDelivered.store(delivered ? 1 : 0); }
  // Each disposeBuffers starts a new buffer generation; the thread's set-up serves one.
  uint32_t bufferGeneration() const { return fBufferGeneration.load(); }

  // The streaming thread's members.
  // Calls the host's buffer switch for the double-buffer half `index` while started.
  void switchBuffers(uint32_t index);
  // Takes the shared addresses of one set-up for `generation`; fAreSharedBuffersValid last.
  void setSharedBuffers(uint8_t *record, uint8_t *clipped, uint8_t *unclipped, AsioInfo *info, uint32_t generation);
  // The set-up ended (the host disposed of its buffers): the addresses are no longer usable.
  void forgetSharedBuffers();
  void setIsBufferSizeInited(bool inited);
  // Gives up the current buffer creation and asks the host for a reset.
  void clearBuffers();
  // Level-2 trace of the set-up while the host has not started.
  void logBufferState(DeviceInterfaceWrapper *wrapper);
  // For a block this client does not deliver (it is behind, stopped or leaving while counted as
  // streaming): counts the client's share of the mix as silence, so the other clients' mix still
  // completes. Does nothing with a single client, nor for a block whose ring block the driver has
  // already cleared for its next round (the count three or more past it).
  void contributeSilence(uint64_t processed);

 private:
  // Starts the streaming thread once.
  void timerOn();
  // Copies the current block's output into the joined playback ring (the streaming thread's
  // side of outputReady).
  void deliverOutputBlock();
  // The mixed output of ring block w: the last contributor clips it into the ring.
  void finishMixedBlock(uint32_t ringBlock);

  double fSamplePosition;
  // Set and cleared by the host's threads, read by the streaming thread at each block.
  std::atomic<ASIOCallbacks *> fCallbacks;
  ASIOTime fAsioTime;
  ASIOTimeStamp fSystemTime;
  uint8_t fTimeInfoMode;
  uint8_t fTimeCodeRead;
  char fErrorText[kAsioErrorTextChars];
  uint32_t fCurrentBufferIndex;
  uint64_t fClientProcessedBlockCount;
  uint32_t fBlockClients;
  uint8_t *fSharedRecordBuffers;
  float *fPlaybackBuffers;
  uint8_t *fSharedJoinedPlaybackBuffersUnclipped;
  uint8_t *fSharedJoinedPlaybackBuffersClipped;
  AsioInfo *fAsioInfo;
  // Flags the streaming thread reads while the host's threads write them: single bytes, ordered.
  std::atomic<uint8_t> fIsInitialized;
  std::atomic<uint8_t> fIsStarted;
  HANDLE fStreamingThread;
  void *fSysHandle;
  uint8_t fInputActive[kAsioInputChannels];
  uint8_t fOutputActive[kAsioOutputChannels];
  std::atomic<uint8_t> fIsBufferSizeInited;
  std::atomic<uint8_t> fAreSharedBuffersValid;
  std::atomic<uint8_t> fIsOutputDelivered;
  std::atomic<uint32_t> fBufferGeneration;
  std::atomic<uint32_t> fSharedBuffersGeneration;
  uint8_t fUseBuiltInSetupDialog;
  // Set by the host's createBuffers while the streaming thread may still deliver the last block.
  std::atomic<uint32_t> fBlockFrames;
  DeviceInterfaceWrapper *fDevice;
};

// The streaming thread's entry; its argument is the AAsio that started it. It runs while the
// object is initialised.
DWORD WINAPI uAsioStreamingThreadProc(LPVOID asio);
