// The simulated Zerovanta as the USB host sees it, and the handle that tests and the command-line
// tools use to steer it. Its parts, each with its own header: the message pipe (message_pipe.h),
// the firmware behind it (firmware.h), the control surface (control_surface.h), the flash
// (flash_memory.h) and the audio endpoints (audio_endpoints.h). sim/mixer/README.md describes
// the device's behaviour.
//
// Every call may come from any thread. Calls into the host (HostPort) are made with no lock of the
// mixer held; a reply with no delay is announced from within writeOut, on the writer's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kmsim/clock.h"
#include "sim/audio_endpoints.h"
#include "sim/control_surface.h"
#include "sim/firmware.h"
#include "sim/flash_memory.h"
#include "sim/message_pipe.h"
#include "usbsim/device_model.h"

namespace sim {

enum class MixerVariant {
  normal,           // high speed, four interfaces
  fullSpeed,        // the same descriptors, attached at full speed
  singleInterface,  // one interface with settings 0 and 1 (the driver's reduced mode)
};

// How long a restart of the firmware (command 22) or into the boot loader (command 23) keeps the
// device away: it leaves the bus leaveMs after the command (the write that carried it completes
// first) and returns awayMs later.
struct RestartTimings {
  uint32_t leaveMs = 1;
  uint32_t awayMs = 200;
  bool operator==(const RestartTimings &) const = default;
};

class Mixer : public usbsim::DeviceModel {
 public:
  static constexpr uint32_t kDefaultReenumerationMs = RestartTimings{}.awayMs;
  static constexpr uint32_t kMaxRestartMs = 60000;

  explicit Mixer(MixerVariant variant = MixerVariant::normal);
  ~Mixer() override;
  Mixer(const Mixer &) = delete;
  Mixer &operator=(const Mixer &) = delete;

  MixerVariant variant() const { return variant_; }

  // ---- usbsim::DeviceModel ----
  // The boot loader's identity while it runs (mixer_usb_layout.h), else the firmware's.
  std::vector<uint8_t> deviceDescriptor() const override;
  std::vector<uint8_t> configurationDescriptor() const override { return configuration_; }
  bool highSpeed() const override { return variant_ != MixerVariant::fullSpeed; }
  void connect(usbsim::HostPort *host) override;
  usbsim::PacketResult writeOut(uint8_t endpointAddress, const uint8_t *data, size_t length) override;
  bool readIn(uint8_t endpointAddress, uint8_t *buffer, size_t capacity, size_t *length) override;
  usbsim::PacketResult isochronousIn(uint8_t endpointAddress, uint32_t frame, uint8_t microframe,
                                     uint8_t *buffer, size_t capacity, size_t *length) override;
  usbsim::PacketResult isochronousOut(uint8_t endpointAddress, uint32_t frame, uint8_t microframe,
                                      const uint8_t *data, size_t length) override;
  void portCycled() override;

  // ---- the cable ----
  // Unplug: the host is told the device is gone (detached) and nothing on the bus answers.
  // Replug: the host is told it is back (reattached).
  void unplug();
  void replug();
  bool plugged() const;
  // Whether the device is on the bus now (false while unplugged or re-enumerating).
  bool onBus() const { return onBus_.load(); }
  // Restart timings (each at most kMaxRestartMs); setReenumerationDelayMs sets awayMs only.
  void setRestartTimings(RestartTimings timings);
  RestartTimings restartTimings() const;
  void setReenumerationDelayMs(uint32_t milliseconds);
  uint64_t reenumerations() const;
  uint64_t portCycles() const;

  // ---- unsolicited packets (dropped while off the bus; false then) ----
  // One HIDI packet with these MIDI bytes (1 to 58).
  bool sendHidi(const uint8_t *midi, size_t length);
  bool sendCPacket(const uint8_t *payload, size_t length);
  // 'I' (in use) or 'F' (free) for port 0 or 1.
  bool sendPortStatus(uint8_t port, bool inUse);
  bool sendOtherPortControlStatus();
  // A raw 64-byte packet, queued as is.
  bool injectPacket(const PacketBytes &packet);

  // ---- the user at the mixer ----
  // Move a control or press a button: the value changes and is reported as HIDI.
  bool moveControl(uint8_t controlChange, uint8_t value);
  bool pressButton(uint8_t note, bool down);
  // The other computer starts or stops using its port: state plus 'I'/'F' for that port.
  void setOtherPortInUse(bool inUse);
  // Control passes to a port: reported as F0 17 52 port F7, and with 0xFD when the other port
  // takes it.
  void setControlPoint(uint8_t port);
  // Which port this computer is plugged into (no packet: it is fixed while plugged).
  void setHostPort(uint8_t port) { firmware_.setHostPort(port); }

  // ---- parts ----
  MessagePipe &messages() { return pipe_; }
  const MessagePipe &messages() const { return pipe_; }
  Firmware &firmware() { return firmware_; }
  const Firmware &firmware() const { return firmware_; }
  ControlSurface &surface() { return surface_; }
  const ControlSurface &surface() const { return surface_; }
  FlashMemory &flash() { return flash_; }
  const FlashMemory &flash() const { return flash_; }
  AudioEndpoints &audio() { return audio_; }
  const AudioEndpoints &audio() const { return audio_; }

 private:
  static void onReenumerationStep(kmsim::ClockEntry &entry);
  void reenumerationStep();
  void startReenumeration();
  void resetBusState();
  bool queueHidiBatch(const HidiBatch &batch);
  bool audioEndpointsPresent() const { return variant_ != MixerVariant::singleInterface; }

  MixerVariant variant_;
  std::vector<uint8_t> configuration_;

  std::atomic<usbsim::HostPort *> host_{nullptr};
  std::atomic<bool> onBus_{true};

  MessagePipe pipe_;
  FlashMemory flash_;
  ControlSurface surface_;
  Firmware firmware_;
  AudioEndpoints audio_;

  mutable std::mutex cableMutex_;
  bool plugged_ = true;
  enum class Reenumeration { none, leaving, returning } reenumeration_ = Reenumeration::none;
  RestartTimings timings_;
  uint64_t reenumerations_ = 0;
  uint64_t portCycles_ = 0;
  kmsim::ClockEntry reenumerationEntry_;
};

}  // namespace sim
