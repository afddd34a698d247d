// vorflux: the body of kIoCtlDeviceMessage. Each message id and direction becomes a local
// answer, a change of driver state, or a command to the mixer with, for some, a wait for its reply.
#include "driver.h"

namespace {

constexpr ULONG kDriverVersionWord = 0x01020000;  // 1.2, build 0
constexpr ULONG kHighSpeedValue = 2;
constexpr ULONG kFullSpeedValue = 1;

constexpr ULONG kBootStateReplyBytes = 1;
constexpr ULONG kFlashReplyBytes = kDevicePacketPayloadBytes;
constexpr ULONG kShortReplyBytes = 2;

ULONG valueOf(const DeviceMessageIn &in) {
  return static_cast<ULONG>(in.value[0]) | static_cast<ULONG>(in.value[1]) << 8 |
         static_cast<ULONG>(in.value[2]) << 16 | static_cast<ULONG>(in.value[3]) << 24;
}

void putValue(DeviceMessageOut &out, ULONG value) {
  for (int i = 0; i < 4; ++i) out.reply[i] = static_cast<UCHAR>(value >> (8 * i));
}

bool getClientStreaming(DeviceContext *ctx, const FileContext &file, DeviceMessageOut &out) {
  WdfSpinLockAcquire(ctx->streamLock);
  const ClientEntry *entry = findClientEntry(ctx, file.clientId);
  if (entry != nullptr) out.reply[0] = entry->streamingFlag != 0 ? 1 : 0;
  WdfSpinLockRelease(ctx->streamLock);
  return entry != nullptr;
}

void setClientStreaming(DeviceContext *ctx, const FileContext &file, bool streaming) {
  WdfSpinLockAcquire(ctx->streamLock);
  if (ClientEntry *entry = findClientEntry(ctx, file.clientId); entry != nullptr) {
    entry->streamingFlag = streaming ? 1 : 0;
  }
  WdfSpinLockRelease(ctx->streamLock);
}

void setBootDeviceCache(DeviceContext *ctx, bool valid, bool value) {
  WdfSpinLockAcquire(ctx->streamLock);
  ctx->bootDeviceValid = valid ? TRUE : FALSE;
  ctx->info->bootDeviceValid = valid ? 1 : 0;
  if (valid) {
    ctx->bootDeviceValue = value ? TRUE : FALSE;
    ctx->info->bootDeviceValue = value ? 1 : 0;
  }
  WdfSpinLockRelease(ctx->streamLock);
}

// Message 35 GET: the mixer is asked only when the driver does not know the answer.
bool getBootDevice(DeviceContext *ctx, DeviceMessageOut &out) {
  if (ctx->bootDeviceValid) {
    out.reply[0] = ctx->bootDeviceValue;
    return true;
  }
  const UCHAR zeros[kDevicePacketPayloadBytes] = {};
  if (!exchangeCommand(ctx, kCmdBootDeviceState, zeros, out.reply, kBootStateReplyBytes)) return false;
  setBootDeviceCache(ctx, true, out.reply[0] != 0);
  return true;
}

bool handleGet(DeviceContext *ctx, const DeviceMessageIn &in, DeviceMessageOut &out, const FileContext &file) {
  const UCHAR zeros[kDevicePacketPayloadBytes] = {};
  switch (in.id) {
    case kDevMsgClientStreaming:
      return getClientStreaming(ctx, file, out);
    case kDevMsgUsbPortStatus:
      return exchangeCommand(ctx, kCmdPortStatus, zeros, out.reply, kPortStatusReplyBytes);
    case kDevMsgBootDevice:
      return getBootDevice(ctx, out);
    case kDevMsgFlash:
      return exchangeCommand(ctx, kCmdFlashRead, in.value, out.reply, kFlashReplyBytes);
    case kDevMsgProductId:
      // Read again: the mixer may have switched to its alternate product id.
      WdfUsbTargetDeviceGetDeviceDescriptor(ctx->usbDevice, &ctx->deviceDescriptor);
      putValue(out, ctx->deviceDescriptor.idProduct);
      return true;
    case kDevMsgVendorId:
      putValue(out, ctx->deviceDescriptor.idVendor);
      return true;
    case kDevMsgDriverVersion:
      putValue(out, kDriverVersionWord);
      return true;
    case kDevMsgUsbSpeed:
      putValue(out, ctx->highSpeed ? kHighSpeedValue : kFullSpeedValue);
      return true;
    case kDevMsgFirmwareVersion:
      return exchangeCommand(ctx, kCmdFirmwareVersion, in.value, out.reply, kFirmwareVersionReplyBytes);
    default:
      return false;
  }
}

// A command without a reply; fails only where no command can be written (reduced mode).
bool command(DeviceContext *ctx, UCHAR code, const UCHAR *payload) {
  if (ctx->reducedMode || ctx->messageOutPipe == nullptr) return false;
  (void)sendCommand(ctx, code, payload);
  return true;
}

bool handleSet(DeviceContext *ctx, const DeviceMessageIn &in, DeviceMessageOut &out, const FileContext &file) {
  const UCHAR zeros[kDevicePacketPayloadBytes] = {};
  UCHAR scratch[kShortReplyBytes];
  switch (in.id) {
    case kDevMsgClientStreaming:
      setClientStreaming(ctx, file, in.value[0] != 0);
      return true;
    case kDevMsgHidiPacket:
      return command(ctx, kCmdHidiToDevice, in.value);
    case kDevMsgSettingWord:
      return exchangeCommand(ctx, kCmdSettingWord, in.value, scratch, sizeof scratch);
    case kDevMsgBootDevice:
      if (ctx->reducedMode) return false;
      // The device is told to change its boot state: the cached answer no longer holds.
      setBootDeviceCache(ctx, false, false);
      return command(ctx, kCmdEnterBootDevice, zeros);
    case kDevMsgFlash:
      // Only writes at addresses ending in 0xE0 are acknowledged, so only those wait.
      if (in.value[3] == kFlashWriteAckAddressByte) {
        return exchangeCommand(ctx, kCmdFlashWrite, in.value, out.reply, kFlashReplyBytes);
      }
      return command(ctx, kCmdFlashWrite, in.value);
    case kDevMsgFirmwareUpdateDone:
      return command(ctx, kCmdUpdateFinished, zeros);
    case kDevMsgAltProductId: {
      if (ctx->reducedMode || ctx->messageOutPipe == nullptr) return false;
      // The reply is taken so that it is not left for another search, but not required.
      const UCHAR code = in.value[0] == 0 ? kCmdAlternateProductId : kCmdNormalProductId;
      (void)exchangeCommand(ctx, code, zeros, scratch, sizeof scratch);
      return true;
    }
    case kDevMsgBlockSamples:
      return setRequestedBlockFrames(ctx, valueOf(in));
    case kDevMsgBufferExtraMs:
      // Values of 3 and more are accepted and ignored.
      setExtraOutputFrames(ctx, valueOf(in));
      return true;
    default:
      return false;
  }
}

}  // namespace

bool handleDeviceMessage(DeviceContext *ctx, const DeviceMessageIn &in, DeviceMessageOut &out, const FileContext &file) {
  switch (in.direction) {
    case kDevMsgGet:
      return handleGet(ctx, in, out, file);
    case kDevMsgSet:
      return handleSet(ctx, in, out, file);
    default:
      return false;
  }
}
