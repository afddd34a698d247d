// AAsio's answers about the fixed stream format, the clock, positions and channels, and the
// transport calls start, stop, future and outputReady.
#include <cstdio>
#include <cstring>

#include "asio/asio_block_frames.h"
#include "asio/asio_driver.h"
#include "asio/settings_key.h"
#include "diagnostics/debug_log.h"

namespace {

constexpr const char *kDriverName = "Quil Zerovanta";
constexpr int32_t kDriverVersion = 1;
constexpr double kTwoTo32 = 4294967296.0;

}  // namespace

void AAsio::getDriverName(char *name) {
  if (name != nullptr) std::memcpy(name, kDriverName, std::strlen(kDriverName) + 1);
}

int32_t AAsio::getDriverVersion() { return kDriverVersion; }

void AAsio::getErrorMessage(char *string) {
  if (string != nullptr) std::memcpy(string, fErrorText, std::strlen(fErrorText) + 1);
}

ASIOError AAsio::start() {
  uDebugLogLine(2, "AAsio::start");
  if (fCallbacks == nullptr) return ASE_NotPresent;
  fSamplePosition = 0;
  fSystemTime = {0, 0};
  fCurrentBufferIndex = 0;
  fIsStarted.store(1);
  return ASE_OK;
}

ASIOError AAsio::stop() {
  uDebugLogLine(2, "AAsio::stop");
  fIsStarted.store(0);
  return ASE_OK;
}

ASIOError AAsio::getChannels(int32_t *numInputChannels, int32_t *numOutputChannels) {
  if (numInputChannels == nullptr || numOutputChannels == nullptr) return ASE_InvalidParameter;
  *numInputChannels = kAsioInputChannels;
  *numOutputChannels = kAsioOutputChannels;
  return ASE_OK;
}

ASIOError AAsio::getLatencies(int32_t *inputLatency, int32_t *outputLatency) {
  if (inputLatency == nullptr || outputLatency == nullptr) return ASE_InvalidParameter;
  *inputLatency = static_cast<int32_t>(fBlockFrames);
  *outputLatency = static_cast<int32_t>(2 * fBlockFrames);
  return ASE_OK;
}

ASIOError AAsio::getBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferredSize, int32_t *granularity) {
  if (minSize == nullptr || maxSize == nullptr || preferredSize == nullptr || granularity == nullptr)
    return ASE_InvalidParameter;
  // Read anew: the user may have changed the setting since this object was created.
  const int32_t frames =
      static_cast<int32_t>(uAsioBlockFramesForMillisecs(static_cast<int32_t>(uReadBufferSizeMillisecs()), kAsioSampleRate));
  *minSize = frames;
  *maxSize = frames;
  *preferredSize = frames;
  *granularity = 1;
  return ASE_OK;
}

ASIOError AAsio::canSampleRate(ASIOSampleRate sampleRate) {
  const bool supported = sampleRate == kAsioSampleRate;
  uDebugLogLine(2, "canSampleRate: %.0f %s (non-master)", sampleRate, supported ? "OK" : "unavailable");
  return supported ? ASE_OK : ASE_NoClock;
}

ASIOError AAsio::getSampleRate(ASIOSampleRate *sampleRate) {
  if (sampleRate == nullptr) return ASE_InvalidParameter;
  *sampleRate = kAsioSampleRate;
  return ASE_OK;
}

ASIOError AAsio::setSampleRate(ASIOSampleRate sampleRate) {
  if (sampleRate != kAsioSampleRate) {
    uDebugLogLine(2, "Can't set sample rate to invalid value: %.0f", sampleRate);
    return ASE_NoClock;
  }
  uDebugLogLine(2, "setSampleRate: no change, already %.0f", sampleRate);
  return ASE_OK;
}

ASIOError AAsio::getClockSources(ASIOClockSource *clocks, int32_t *numSources) {
  if (clocks == nullptr || numSources == nullptr) return ASE_InvalidParameter;
  clocks[0].index = 0;
  clocks[0].associatedChannel = -1;
  clocks[0].associatedGroup = -1;
  clocks[0].isCurrentSource = ASIOTrue;
  std::snprintf(clocks[0].name, sizeof clocks[0].name, "%s", "Internal");
  *numSources = 1;
  return ASE_OK;
}

ASIOError AAsio::setClockSource(int32_t reference) {
  if (reference != 0) return ASE_NotPresent;
  fAsioTime.timeInfo.flags |= kClockSourceChanged;
  return ASE_OK;
}

ASIOError AAsio::getSamplePosition(ASIOSamples *sPos, ASIOTimeStamp *tStamp) {
  if (sPos == nullptr || tStamp == nullptr) return ASE_InvalidParameter;
  *tStamp = fSystemTime;
  *sPos = splitSamplePosition(fSamplePosition);
  return ASE_OK;
}

ASIOSamples AAsio::splitSamplePosition(double position) {
  ASIOSamples samples{};
  if (position >= kTwoTo32) {
    samples.hi = static_cast<uint32_t>(position * (1.0 / kTwoTo32));
    samples.lo = static_cast<uint32_t>(position - static_cast<double>(samples.hi) * kTwoTo32);
  } else {
    samples.lo = static_cast<uint32_t>(position);
  }
  return samples;
}

ASIOError AAsio::getChannelInfo(ASIOChannelInfo *info) {
  if (info == nullptr) return ASE_InvalidParameter;
  const int32_t channel = info->channel;
  const int32_t count = info->isInput ? kAsioInputChannels : kAsioOutputChannels;
  if (channel < 0 || channel >= count) return ASE_InvalidParameter;
  info->type = ASIOSTFloat32LSB;
  info->channelGroup = 0;
  info->isActive = (info->isInput ? fInputActive[channel] : fOutputActive[channel]) ? ASIOTrue : ASIOFalse;
  std::snprintf(info->name, sizeof info->name, "Zerovanta %s %d", info->isInput ? "Input" : "Output",
                static_cast<int>(channel + 1));
  return ASE_OK;
}

ASIOError AAsio::future(int32_t selector, void *opt) {
  (void)opt;  // no selector of this driver takes an argument
  switch (selector) {
    case kAsioEnableTimeCodeRead: fTimeCodeRead = 1; return ASE_SUCCESS;
    case kAsioDisableTimeCodeRead: fTimeCodeRead = 0; return ASE_SUCCESS;
    case kAsioSetInputMonitor:
    case kAsioCanInputMonitor:
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode: return ASE_SUCCESS;
    case kAsioSelectBuiltInSetupDialog: fUseBuiltInSetupDialog = 1; return ASE_SUCCESS;
    default: return ASE_NotPresent;
  }
}

ASIOError AAsio::outputReady() {
  if (fAsioInfo == nullptr) return ASE_InvalidMode;
  // Exactly once per block, whichever of the host's thread and the streaming thread comes first.
  if (fIsOutputDelivered.exchange(1) == 0) deliverOutputBlock();
  return ASE_OK;
}
