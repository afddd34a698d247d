// The ASIO 2 driver interface as hosts call it: the driver object's IASIO, the records passed
// through it and the host's callbacks, under their published names and values. Every integer is
// 32 bits wide (a Windows long); the calling convention is the platform's default.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <stdint.h>

// ASIOBool is a 32-bit integer rather than C++ bool, so each record field and callback argument
// keeps the width of a Windows long.
typedef int32_t ASIOBool;
enum : ASIOBool { ASIOFalse = 0, ASIOTrue = 1 };

typedef int32_t ASIOError;
// ASE_OK is zero and the failure codes run consecutively upward from -1000, so each error is
// negative.
enum : ASIOError {
  ASE_OK = 0,
  ASE_SUCCESS = 0x3f4847a0,
  ASE_NotPresent = -1000,
  ASE_HWMalfunction = -999,
  ASE_InvalidParameter = -998,
  ASE_InvalidMode = -997,
  ASE_SPNotAdvancing = -996,
  ASE_NoClock = -995,
  ASE_NoMemory = -994,
};

typedef double ASIOSampleRate;

// 64-bit quantities as two 32-bit words, high word first.
struct ASIOSamples {
  // The value is hi × 2^32 + lo: hi 1 and lo 5 make 4294967301.
  uint32_t hi;
  uint32_t lo;
};
struct ASIOTimeStamp {
  uint32_t hi;
  uint32_t lo;
};

typedef int32_t ASIOSampleType;
inline constexpr ASIOSampleType ASIOSTFloat32LSB = 19;

struct ASIOClockSource {
  int32_t index;
  int32_t associatedChannel;
  int32_t associatedGroup;
  ASIOBool isCurrentSource;
  // A fixed 32-byte name keeps the record a fixed size that the layout checks below pin.
  char name[32];
};

struct ASIOChannelInfo {
  int32_t channel;
  ASIOBool isInput;
  ASIOBool isActive;
  int32_t channelGroup;
  ASIOSampleType type;
  char name[32];
};

struct ASIOBufferInfo {
  ASIOBool isInput;
  int32_t channelNum;
  // Two pointers per channel, one per half of the double buffer; bufferSwitch's doubleBufferIndex
  // picks between them.
  void *buffers[2];
};

// Time info flags.
enum : uint32_t {
  // Each flag is a single bit so they combine with |: kSystemTimeValid | kSamplePositionValid is
  // 3.
  kSystemTimeValid = 1,
  kSamplePositionValid = 1 << 1,
  kSampleRateValid = 1 << 2,
  kSpeedValid = 1 << 3,
  kSampleRateChanged = 1 << 4,
  kClockSourceChanged = 1 << 5,
};

// Time code flags.
enum : uint32_t {
  kTcValid = 1,
  kTcRunning = 1 << 1,
  kTcReverse = 1 << 2,
  kTcOnspeed = 1 << 3,
  kTcStill = 1 << 4,
  // kTcSpeedValid sits at bit 8, so bits 5 to 7 stay clear.
  kTcSpeedValid = 1 << 8,
};

struct AsioTimeInfo {
  double speed;
  ASIOTimeStamp systemTime;
  ASIOSamples samplePosition;
  ASIOSampleRate sampleRate;
  uint32_t flags;
  char reserved[12];
};

struct ASIOTimeCode {
  double speed;
  ASIOSamples timeCodeSamples;
  uint32_t flags;
  char future[64];
};

struct ASIOTime {
  int32_t reserved[4];
  AsioTimeInfo timeInfo;
  ASIOTimeCode timeCode;
};

struct ASIOCallbacks {
  void (*bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess);
  void (*sampleRateDidChange)(ASIOSampleRate sRate);
  int32_t (*asioMessage)(int32_t selector, int32_t value, void *message, double *opt);
  // Unlike bufferSwitch, this callback receives an ASIOTime record and returns an ASIOTime
  // pointer.
  ASIOTime *(*bufferSwitchTimeInfo)(ASIOTime *params, int32_t doubleBufferIndex, ASIOBool directProcess);
};

// asioMessage selectors.
enum : int32_t {
  // The selectors count up from 1, so kAsioOverload is 15; the order must stay as listed or the
  // values shift.
  kAsioSelectorSupported = 1,
  kAsioEngineVersion,
  kAsioResetRequest,
  kAsioBufferSizeChange,
  kAsioResyncRequest,
  kAsioLatenciesChanged,
  kAsioSupportsTimeInfo,
  kAsioSupportsTimeCode,
  kAsioMMCCommand,
  kAsioSupportsInputMonitor,
  kAsioSupportsInputGain,
  kAsioSupportsInputMeter,
  kAsioSupportsOutputGain,
  kAsioSupportsOutputMeter,
  kAsioOverload,
};

// future() selectors.
enum : int32_t {
  // These count up from 1 as well, ending with kAsioCanOutputMeter at 16.
  kAsioEnableTimeCodeRead = 1,
  kAsioDisableTimeCodeRead,
  kAsioSetInputMonitor,
  kAsioTransport,
  kAsioSetInputGain,
  kAsioGetInputMeter,
  kAsioSetOutputGain,
  kAsioGetOutputMeter,
  kAsioCanInputMonitor,
  kAsioCanTimeInfo,
  kAsioCanTimeCode,
  kAsioCanTransport,
  kAsioCanInputGain,
  kAsioCanInputMeter,
  kAsioCanOutputGain,
  kAsioCanOutputMeter,
};

// The driver interface; hosts obtain it by asking the driver object for the driver's class id.
struct IASIO : public IUnknown {
  // The methods' declaration order, after IUnknown's three, is their slot order in the virtual
  // table, so reordering or inserting one changes which method a host's call reaches.
  virtual ASIOBool init(void *sysHandle) = 0;
  virtual void getDriverName(char *name) = 0;
  virtual int32_t getDriverVersion() = 0;
  virtual void getErrorMessage(char *string) = 0;
  virtual ASIOError start() = 0;
  virtual ASIOError stop() = 0;
  virtual ASIOError getChannels(int32_t *numInputChannels, int32_t *numOutputChannels) = 0;
  virtual ASIOError getLatencies(int32_t *inputLatency, int32_t *outputLatency) = 0;
  virtual ASIOError getBufferSize(int32_t *minSize, int32_t *maxSize, int32_t *preferredSize, int32_t *granularity) = 0;
  virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
  virtual ASIOError getSampleRate(ASIOSampleRate *sampleRate) = 0;
  virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
  virtual ASIOError getClockSources(ASIOClockSource *clocks, int32_t *numSources) = 0;
  virtual ASIOError setClockSource(int32_t reference) = 0;
  virtual ASIOError getSamplePosition(ASIOSamples *sPos, ASIOTimeStamp *tStamp) = 0;
  virtual ASIOError getChannelInfo(ASIOChannelInfo *info) = 0;
  // bufferInfos points at numChannels records, each naming one channel and receiving its two
  // buffers.
  virtual ASIOError createBuffers(ASIOBufferInfo *bufferInfos, int32_t numChannels, int32_t bufferSize,
                                  ASIOCallbacks *callbacks) = 0;
  virtual ASIOError disposeBuffers() = 0;
  virtual ASIOError controlPanel() = 0;
  virtual ASIOError future(int32_t selector, void *opt) = 0;
  virtual ASIOError outputReady() = 0;
};

// The records' layouts as hosts built for 64-bit Windows see them.
static_assert(sizeof(ASIOClockSource) == 48);
// Five 4-byte fields plus the 32-byte name make 52, with no padding.
static_assert(sizeof(ASIOChannelInfo) == 52);
// Two 4-byte fields plus two 8-byte pointers make 24 only where pointers are 8 bytes.
static_assert(sizeof(ASIOBufferInfo) == 24);
// Four 8-byte members (speed, two stamp pairs, rate), 4 bytes of flags and 12 reserved make 48.
static_assert(sizeof(AsioTimeInfo) == 48);
// 8 + 8 + 4 + 64 is 84; the double's alignment pads it to 88.
static_assert(sizeof(ASIOTimeCode) == 88);
// 16 reserved bytes plus 48 and 88 make 152.
static_assert(sizeof(ASIOTime) == 152);
