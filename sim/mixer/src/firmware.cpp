#include "sim/firmware.h"

#include <algorithm>
#include <cstring>

#include "vorflux/wire_protocol.h"

namespace sim {

// Power-up: the boot loader starts whatever complete firmware the flash holds.
Firmware::Firmware(FlashMemory &flash, ControlSurface &surface) : flash_(flash), surface_(surface) {
  restartLocked();
}

void Firmware::restartLocked() {
  FlashCheck check = checkFlashFirmware(flash_);
  bootMode_ = !check.version;
  if (check.version) version_ = *check.version;
  flashProblem_ = std::move(check.problem);
}

bool Firmware::restartFromFlash() {
  std::lock_guard<std::mutex> lock(mutex_);
  restartLocked();
  return !bootMode_;
}

PacketBytes Firmware::reply(uint8_t code, const uint8_t *payload, size_t length) const {
  return makePacket(code, kDeviceProtocolTag, payload, length);
}

CommandOutcome Firmware::handle(const PacketBytes &packet, size_t length) {
  CommandOutcome out;
  const uint8_t code = packet[0];
  const uint8_t *payload = &packet[kDevicePacketHeaderBytes];
  std::lock_guard<std::mutex> lock(mutex_);
  if (length < kDevicePacketHeaderBytes || readLe32(&packet[1]) != kDeviceProtocolTag) {
    ++ignored_;
    return out;
  }
  switch (code) {
    case kCmdFirmwareVersion: {
      const FirmwareVersion running = bootMode_ ? kBootLoaderVersion : version_;
      uint8_t v[kFirmwareVersionReplyBytes] = {running.major, running.minor};
      writeBe32(&v[2], running.build);
      out.reply = reply(code, v, sizeof v);
      break;
    }
    case kCmdBootDeviceState: {
      const uint8_t state = bootMode_ ? 1 : 0;
      out.reply = reply(code, &state, kBootDeviceStateReplyBytes);
      break;
    }
    case kCmdFlashWrite: flashWrite(payload, out); break;
    case kCmdFlashRead: flashRead(payload, out); break;
    case kCmdUpdateFinished:
      restartLocked();
      out.reenumerate = true;
      break;
    case kCmdEnterBootDevice:
      bootMode_ = true;
      ++bootLoaderEntries_;
      out.reenumerate = true;
      break;
    case kCmdAlternateProductId:
    case kCmdNormalProductId: {
      alternateProductId_ = code == kCmdAlternateProductId;
      const uint16_t id = alternateProductId_ ? kUsbAlternateProductId : kUsbProductId;
      uint8_t v[kProductIdReplyBytes];
      writeLe16(v, id);
      out.reply = reply(code, v, sizeof v);
      break;
    }
    case kCmdPowerUp:
      ++powerUps_;
      lastPowerUpByte_ = payload[0];
      break;
    case kCmdHidiToDevice: {
      const size_t n = std::min<size_t>(payload[0], kHidiMaxMidiBytes);
      if (surface_.applyFromHost(payload + 1, n).reportRequested) surface_.report(controlPoint_, out.hidi);
      break;
    }
    case kCmdSettingWord: {
      settingWord_ = readLe16(payload);
      uint8_t v[kSettingWordReplyBytes];
      writeLe16(v, settingWord_);
      out.reply = reply(code, v, sizeof v);
      break;
    }
    case kCmdPortStatus: {
      // Bit 0: the port this host is on; bit 8: the other port is in use as well.
      uint8_t v[kPortStatusReplyBytes];
      writeLe16(v, static_cast<uint16_t>((hostPort_ & 1) | (otherPortInUse_ ? 0x100 : 0)));
      out.reply = reply(code, v, sizeof v);
      break;
    }
    default: ++ignored_; break;
  }
  return out;
}

// Only the boot loader writes flash; a refused write is not answered, so a host waiting for the
// acknowledgement sees the failure instead of a success that did not happen.
void Firmware::flashWrite(const uint8_t *payload, CommandOutcome &out) {
  const uint32_t address = readBe32(payload);
  const bool failing = writesUntilFailure_ != 0 && --writesUntilFailure_ == 0;
  if (failing || !bootMode_ || !flash_.write(address, payload + kFlashAddressBytes, kFlashWriteBytes)) {
    ++refusedWrites_;
    return;
  }
  if (payload[kFlashAddressBytes - 1] != kFlashWriteAckAddressByte) return;
  uint8_t v[kFlashAddressBytes + kFlashWriteBytes];
  std::memcpy(v, payload, kFlashAddressBytes);
  flash_.read(address, v + kFlashAddressBytes, kFlashWriteBytes);
  out.reply = reply(kCmdFlashWrite, v, sizeof v);
}

// The reply echoes the address and count and carries the bytes from payload offset 5. Counts
// above 54 are cut to 54; a range outside flash gets no reply.
void Firmware::flashRead(const uint8_t *payload, CommandOutcome &out) {
  const uint32_t address = readBe32(payload);
  const uint8_t count = std::min<uint8_t>(payload[kFlashAddressBytes], kFlashReadMaxBytes);
  uint8_t v[kDevicePacketPayloadBytes] = {};
  std::memcpy(v, payload, kFlashAddressBytes);
  v[kFlashAddressBytes] = count;
  if (!flash_.read(address, v + kFlashReadDataOffset, count)) return;
  out.reply = reply(kCmdFlashRead, v, sizeof v);
}

FirmwareVersion Firmware::version() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return version_;
}
void Firmware::setVersion(FirmwareVersion v) {
  std::lock_guard<std::mutex> lock(mutex_);
  version_ = v;
}
bool Firmware::bootMode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bootMode_;
}
void Firmware::setBootMode(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  bootMode_ = on;
}
std::string Firmware::flashProblem() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flashProblem_;
}
uint64_t Firmware::bootLoaderEntries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bootLoaderEntries_;
}
bool Firmware::alternateProductId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alternateProductId_;
}
uint64_t Firmware::powerUpAnnouncements() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return powerUps_;
}
uint8_t Firmware::lastPowerUpByte() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastPowerUpByte_;
}
uint64_t Firmware::ignoredPackets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ignored_;
}
uint64_t Firmware::refusedFlashWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusedWrites_;
}
void Firmware::failFlashWrite(uint64_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  writesUntilFailure_ = count;
}
uint8_t Firmware::hostPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hostPort_;
}
void Firmware::setHostPort(uint8_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  hostPort_ = port & 1;
}
bool Firmware::otherPortInUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return otherPortInUse_;
}
void Firmware::setOtherPortInUse(bool inUse) {
  std::lock_guard<std::mutex> lock(mutex_);
  otherPortInUse_ = inUse;
}
uint8_t Firmware::controlPoint() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return controlPoint_;
}
void Firmware::setControlPoint(uint8_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  controlPoint_ = port & 1;
}

}  // namespace sim
