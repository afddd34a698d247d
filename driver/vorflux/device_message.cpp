// vorflux: the body of kIoCtlDeviceMessage. Each message id and direction becomes a local
// answer, a change of driver state, or a command to the mixer with, for some, a wait for its reply.
#include "driver.h"

namespace {

constexpr ULONG kDriverVersionWord = 0x01020000;  // 1.2, build 0
constexpr ULONG kHighSpeedValue = 2;
constexpr ULONG kFullSpeedValue = 1;

constexpr ULONG kFlashReplyBytes = kDevicePacketPayloadBytes;  // the whole payload of the reply
static_assert(kSettingWordReplyBytes == kProductIdReplyBytes, "one scratch buffer takes either reply");

// A message's value and a reply's first word are little-endian 32-bit numbers.
ULONG valueOf(const DeviceMessageIn &in) { return readLe32(in.value); }
void putValue(DeviceMessageOut &out, ULONG value) { writeLe32(out.reply, value); }

bool getClientStreaming(DeviceContext *ctx, const FileContext &file, DeviceMessageOut &out) {
  WdfSpinLockAcquire(ctx->stream.lock);
  const ClientEntry *entry = findClientEntry(ctx, file.clientId);
  if (entry != nullptr) out.reply[0] = entry->streamingFlag != 0 ? 1 : 0;
  WdfSpinLockRelease(ctx->stream.lock);
  return entry != nullptr;
}

// The reply is the first block whose mix counts the client as asked: the count of streaming
// clients changes at the next block boundary, so a client that joins contributes from that block
// on, and one that leaves contributes (silence) up to the block before it.
void setClientStreaming(DeviceContext *ctx, const FileContext &file, bool streaming, DeviceMessageOut &out) {
  WdfSpinLockAcquire(ctx->stream.lock);
  // A client without a table entry is counted in no mix: it is told no block (0).
  if (ClientEntry *entry = findClientEntry(ctx, file.clientId); entry != nullptr) {
    entry->streamingFlag = streaming ? 1 : 0;
    putValue(out, static_cast<ULONG>(asioinfo::blockCount(ctx->info) + 1));
  }
  WdfSpinLockRelease(ctx->stream.lock);
}

// The answer to message 35 GET is cached in asioInfo alone: clients read it there too, and a client
// that writes it changes no more than what clients are told.
void setBootDeviceCache(DeviceContext *ctx, bool valid, bool value) {
  WdfSpinLockAcquire(ctx->stream.lock);
  if (valid) asioinfo::writeByte(ctx->info, offsetof(AsioInfo, bootDeviceValue), value ? 1 : 0);
  asioinfo::writeByte(ctx->info, offsetof(AsioInfo, bootDeviceValid), valid ? 1 : 0);
  WdfSpinLockRelease(ctx->stream.lock);
}

// Message 35 GET: the mixer is asked only when the driver does not know the answer.
bool getBootDevice(DeviceContext *ctx, DeviceMessageOut &out) {
  if (asioinfo::readByte(ctx->info, offsetof(AsioInfo, bootDeviceValid)) != 0) {
    out.reply[0] = asioinfo::readByte(ctx->info, offsetof(AsioInfo, bootDeviceValue)) != 0 ? 1 : 0;
    return true;
  }
  const UCHAR zeros[kDevicePacketPayloadBytes] = {};
  if (!exchangeCommand(ctx, kCmdBootDeviceState, zeros, out.reply, kBootDeviceStateReplyBytes)) return false;
  // One answer whether it comes from the mixer or from the cache: 1 or 0.
  out.reply[0] = out.reply[0] != 0 ? 1 : 0;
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
      WdfUsbTargetDeviceGetDeviceDescriptor(ctx->usb.device, &ctx->usb.deviceDescriptor);
      putValue(out, ctx->usb.deviceDescriptor.idProduct);
      return true;
    case kDevMsgVendorId:
      putValue(out, ctx->usb.deviceDescriptor.idVendor);
      return true;
    case kDevMsgDriverVersion:
      putValue(out, kDriverVersionWord);
      return true;
    case kDevMsgUsbSpeed:
      putValue(out, ctx->usb.highSpeed ? kHighSpeedValue : kFullSpeedValue);
      return true;
    case kDevMsgFirmwareVersion:
      return exchangeCommand(ctx, kCmdFirmwareVersion, in.value, out.reply, kFirmwareVersionReplyBytes);
    default:
      return false;
  }
}

// A command without a reply: it succeeds when the packet was written, so a control packet the
// mixer never received is not reported as delivered.
bool command(DeviceContext *ctx, UCHAR code, const UCHAR *payload) {
  if (ctx->usb.reducedMode || messageOutPipe(ctx) == nullptr) return false;
  return NT_SUCCESS(sendCommand(ctx, code, payload));
}

// Whether a message talks to the mixer (and so needs it powered up). Message 35 GET does only
// when its answer is not cached.
bool needsMixer(DeviceContext *ctx, const DeviceMessageIn &in) {
  if (in.direction == kDevMsgGet) {
    switch (in.id) {
      case kDevMsgUsbPortStatus:
      case kDevMsgFlash:
      case kDevMsgFirmwareVersion:
        return true;
      case kDevMsgBootDevice:
        return asioinfo::readByte(ctx->info, offsetof(AsioInfo, bootDeviceValid)) == 0;
      default:
        return false;
    }
  }
  switch (in.id) {
    case kDevMsgHidiPacket:
    case kDevMsgSettingWord:
    case kDevMsgBootDevice:
    case kDevMsgFlash:
    case kDevMsgFirmwareUpdateDone:
    case kDevMsgAltProductId:
      return true;
    default:
      return false;
  }
}

bool handleSet(DeviceContext *ctx, const DeviceMessageIn &in, DeviceMessageOut &out, const FileContext &file) {
  const UCHAR zeros[kDevicePacketPayloadBytes] = {};
  UCHAR scratch[kSettingWordReplyBytes];
  switch (in.id) {
    case kDevMsgClientStreaming:
      setClientStreaming(ctx, file, in.value[0] != 0, out);
      return true;
    case kDevMsgHidiPacket:
      return command(ctx, kCmdHidiToDevice, in.value);
    case kDevMsgSettingWord:
      return exchangeCommand(ctx, kCmdSettingWord, in.value, scratch, sizeof scratch);
    case kDevMsgBootDevice:
      if (ctx->usb.reducedMode) return false;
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
      if (ctx->usb.reducedMode || messageOutPipe(ctx) == nullptr) return false;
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

_Use_decl_annotations_
NTSTATUS handleDeviceMessage(DeviceContext *ctx, const DeviceMessageIn &in, DeviceMessageOut &out,
                             const FileContext &file) {
  // A sleeping mixer answers nothing: the caller learns so at once rather than after the sleep.
  if (needsMixer(ctx, in) && ReadAcquire(&ctx->poweredUp) == 0) return STATUS_DEVICE_NOT_READY;
  bool ok = false;
  switch (in.direction) {
    case kDevMsgGet:
      ok = handleGet(ctx, in, out, file);
      break;
    case kDevMsgSet:
      ok = handleSet(ctx, in, out, file);
      break;
    default:
      break;
  }
  return ok ? STATUS_SUCCESS : STATUS_INTERNAL_ERROR;
}
