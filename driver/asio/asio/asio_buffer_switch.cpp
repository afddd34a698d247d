// The AAsio members the streaming thread drives: the host's buffer switch, the shared-buffer
// set-up and its end, the buffer-size flag and the buffer-state trace.
#include <mmsystem.h>

#include <cstring>

#include "asio/asio_driver.h"
#include "diagnostics/debug_log.h"

namespace {

constexpr double kTwoTo32 = 4294967296.0;
// Ring blocks of frames zeroed at each set-up: more than the largest ring.
constexpr size_t kClearedBlocks = 16;
constexpr size_t kPlaybackBytesCleared = 192000;
// The time code runs ten minutes ahead of the sample position.
constexpr double kTimeCodeLeadSeconds = 600.0;

}  // namespace

void AAsio::switchBuffers(uint32_t index) {
  ASIOCallbacks *callbacks = fCallbacks;
  if (fIsStarted.load() == 0 || callbacks == nullptr) return;
  fCurrentBufferIndex = index;
  const double nanoseconds = static_cast<double>(timeGetTime()) * 1000000.0;
  const double high = static_cast<double>(static_cast<uint32_t>(nanoseconds / kTwoTo32));
  fSystemTime.hi = static_cast<uint32_t>(high);
  fSystemTime.lo = static_cast<uint32_t>(nanoseconds - high * kTwoTo32);
  fSamplePosition += fBlockFrames;
  if (fTimeInfoMode == 0) {
    if (callbacks->bufferSwitch != nullptr) callbacks->bufferSwitch(static_cast<int32_t>(index), ASIOFalse);
    return;
  }
  getSamplePosition(&fAsioTime.timeInfo.samplePosition, &fAsioTime.timeInfo.systemTime);
  if (fTimeCodeRead != 0) {
    fAsioTime.timeCode.timeCodeSamples.hi = 0;
    fAsioTime.timeCode.timeCodeSamples.lo = static_cast<uint32_t>(static_cast<uint64_t>(
        fAsioTime.timeInfo.samplePosition.lo + fAsioTime.timeInfo.sampleRate * kTimeCodeLeadSeconds));
  }
  if (callbacks->bufferSwitchTimeInfo != nullptr)
    callbacks->bufferSwitchTimeInfo(&fAsioTime, static_cast<int32_t>(fCurrentBufferIndex), ASIOFalse);
  fAsioTime.timeInfo.flags &= ~static_cast<uint32_t>(kSampleRateChanged | kClockSourceChanged);
}

void AAsio::setSharedBuffers(uint8_t *record, uint8_t *clipped, uint8_t *unclipped, AsioInfo *info,
                             uint32_t generation) {
  fSharedRecordBuffers = record;
  fSharedJoinedPlaybackBuffersClipped = clipped;
  fSharedJoinedPlaybackBuffersUnclipped = unclipped;
  fAsioInfo = info;
  if (record == nullptr) {
    uDebugLogLine(1, "Record buffers are null");
    stop();
  }
  const size_t ringBytes = static_cast<size_t>(fBlockFrames) * kPlaybackFrameBytes * kClearedBlocks;
  // The rings are shared: while another client streams, the driver is playing them and the
  // accumulator holds that client's part of blocks not yet complete. Clearing them then would
  // silence blocks already written, so they are cleared only for a stream that begins.
  const bool othersStream =
      info != nullptr && asioinfo::readWord(info, offsetof(AsioInfo, activeClientCount)) != 0;
  if (clipped != nullptr) {
    if (!othersStream) std::memset(clipped, 0, ringBytes);
  } else {
    uDebugLogLine(1, "fSharedJoinedPlaybackBuffersClipped is null");
    stop();
  }
  if (unclipped != nullptr) {
    if (!othersStream) std::memset(unclipped, 0, ringBytes);
  } else {
    uDebugLogLine(1, "fSharedJoinedPlaybackBuffersUnclipped is null");
    stop();
  }
  if (fPlaybackBuffers != nullptr) {
    std::memset(fPlaybackBuffers, 0, kPlaybackBytesCleared);
  } else {
    uDebugLogLine(1, "Playback buffers are null");
    stop();
  }
  fSharedBuffersGeneration.store(generation);
  fAreSharedBuffersValid.store(record != nullptr && clipped != nullptr && unclipped != nullptr && fPlaybackBuffers != nullptr);
}

void AAsio::forgetSharedBuffers() {
  fAreSharedBuffersValid.store(0);
  fAsioInfo = nullptr;
  fSharedRecordBuffers = nullptr;
  fSharedJoinedPlaybackBuffersClipped = nullptr;
  fSharedJoinedPlaybackBuffersUnclipped = nullptr;
}

void AAsio::setIsBufferSizeInited(bool inited) {
  uDebugLogLine(2, "AAsio::setIsBufferSizeInited: %d", inited ? 1 : 0);
  fIsBufferSizeInited.store(inited ? 1 : 0);
}

void AAsio::clearBuffers() {
  uDebugLogLine(2, "AAsio::clearBuffers");
  fIsBufferSizeInited.store(0);
  requestReset();
}

void AAsio::logBufferState(DeviceInterfaceWrapper *wrapper) {
  if (fIsStarted.load() != 0) return;
  if (fIsBufferSizeInited.load() == 0) {
    uDebugLogPiece(2, "!");
    return;
  }
  if (uGetAsioInfo(wrapper) == nullptr) return;
  uDebugLogPiece(2, fSharedJoinedPlaybackBuffersClipped != nullptr ? "E" : "1");
  uDebugLogPiece(2, fSharedJoinedPlaybackBuffersUnclipped != nullptr ? "e" : "2");
}
