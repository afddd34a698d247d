// The mixer's firmware behind its message pipe: takes one command packet and decides the reply,
// the HIDI packets to send and whether the device re-enumerates. Holds the firmware's own state:
// version, boot loader, product id selection, USB ports, power-up announcements. Thread-safe.
//
// Boot loader: command 23 hands over to it at once (it answers command 19 with 1 and takes flash
// writes) and the device re-enumerates with its boot identity. Command 22 restarts: the boot
// loader checks the flash (firmware_check.h) and starts the firmware found there, or stays when
// the flash does not hold a complete one. The same check runs at power-up.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "sim/control_surface.h"
#include "sim/firmware_check.h"
#include "sim/flash_memory.h"
#include "sim/message_pipe.h"

namespace sim {

// What the boot loader answers to command 1: no firmware runs.
inline constexpr FirmwareVersion kBootLoaderVersion{0, 0, 0};

// What one command made the firmware do towards the host.
struct CommandOutcome {
  std::optional<PacketBytes> reply;
  HidiBatch hidi;            // sent after the reply
  bool reenumerate = false;  // the device leaves the bus and comes back (boot loader or firmware)
};

class Firmware {
 public:
  Firmware(FlashMemory &flash, ControlSurface &surface);

  // length is what the host wrote (the packet is zero-padded to 64 bytes).
  CommandOutcome handle(const PacketBytes &packet, size_t length);

  // The version of the firmware last started from flash (what command 1 answers outside the boot
  // loader).
  FirmwareVersion version() const;
  void setVersion(FirmwareVersion v);
  bool bootMode() const;
  // Switches the state directly, without a restart or a flash check.
  void setBootMode(bool on);
  // What a restart does: checks the flash and starts its firmware, else stays in the boot loader.
  // True when the firmware runs.
  bool restartFromFlash();
  // Why the last check kept the boot loader ("" after a successful start).
  std::string flashProblem() const;
  uint64_t bootLoaderEntries() const;  // commands 23 taken
  bool alternateProductId() const;
  uint64_t powerUpAnnouncements() const;
  uint8_t lastPowerUpByte() const;
  uint64_t ignoredPackets() const;   // wrong tag, too short, unknown code
  uint64_t refusedFlashWrites() const;  // outside the boot loader, outside flash, or failed
  // The count-th flash write command from now (1: the next) fails as a block the flash could not
  // take: nothing is programmed and nothing acknowledged. 0 clears a pending failure.
  void failFlashWrite(uint64_t count);

  // USB ports: 0 or 1 (the user's port 1 and port 2).
  uint8_t hostPort() const;
  void setHostPort(uint8_t port);
  bool otherPortInUse() const;
  void setOtherPortInUse(bool inUse);
  uint8_t controlPoint() const;
  void setControlPoint(uint8_t port);

 private:
  void restartLocked();
  void flashWrite(const uint8_t *payload, CommandOutcome &out);
  void flashRead(const uint8_t *payload, CommandOutcome &out);
  PacketBytes reply(uint8_t code, const uint8_t *payload, size_t length) const;

  FlashMemory &flash_;
  ControlSurface &surface_;
  mutable std::mutex mutex_;
  FirmwareVersion version_ = kFactoryFirmwareVersion;
  bool bootMode_ = false;
  std::string flashProblem_;
  uint64_t bootLoaderEntries_ = 0;
  bool alternateProductId_ = false;
  uint16_t settingWord_ = 0;
  uint64_t powerUps_ = 0;
  uint8_t lastPowerUpByte_ = 0;
  uint64_t ignored_ = 0;
  uint64_t refusedWrites_ = 0;
  uint64_t writesUntilFailure_ = 0;
  uint8_t hostPort_ = 0;
  bool otherPortInUse_ = false;
  uint8_t controlPoint_ = 0;
};

}  // namespace sim
