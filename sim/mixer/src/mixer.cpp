#include "sim/mixer.h"

#include <algorithm>
#include <cstring>

#include "mixer_descriptors.h"
#include "sim/mixer_usb_layout.h"

namespace sim {
namespace {

uint64_t ticks(uint32_t milliseconds) { return milliseconds * kmsim::kTicksPerMillisecond; }

}  // namespace

Mixer::Mixer(MixerVariant variant)
    : variant_(variant),
      configuration_(mixerConfiguration(variant)),
      pipe_(host_),
      firmware_(flash_, surface_),
      reenumerationEntry_(&Mixer::onReenumerationStep, this) {}

Mixer::~Mixer() {
  auto &clock = kmsim::Clock::instance();
  clock.cancel(reenumerationEntry_);
  clock.waitForCallback(reenumerationEntry_);
}

void Mixer::connect(usbsim::HostPort *host) { host_.store(host); }

std::vector<uint8_t> Mixer::deviceDescriptor() const { return mixerDeviceDescriptor(firmware_.bootMode()); }

usbsim::PacketResult Mixer::writeOut(uint8_t endpointAddress, const uint8_t *data, size_t length) {
  if (!onBus_.load()) return usbsim::PacketResult::deviceNotResponding;
  if (endpointAddress != kMessageOutEndpoint) return usbsim::PacketResult::stall;
  if (length > kDevicePacketBytes) return usbsim::PacketResult::dataOverrun;
  pipe_.logReceived(data, length);
  PacketBytes packet{};
  if (length > 0) std::memcpy(packet.data(), data, length);
  CommandOutcome outcome = firmware_.handle(packet, length);
  if (outcome.reply) pipe_.queueReply(*outcome.reply);
  queueHidiBatch(outcome.hidi);
  if (outcome.reenumerate) startReenumeration();
  return usbsim::PacketResult::ok;
}

bool Mixer::readIn(uint8_t endpointAddress, uint8_t *buffer, size_t capacity, size_t *length) {
  if (!onBus_.load() || endpointAddress != kMessageInEndpoint) return false;
  return pipe_.read(buffer, capacity, length);
}

usbsim::PacketResult Mixer::isochronousIn(uint8_t endpointAddress, uint32_t frame, uint8_t microframe,
                                          uint8_t *buffer, size_t capacity, size_t *length) {
  *length = 0;
  if (!onBus_.load()) return usbsim::PacketResult::deviceNotResponding;
  if (!audioEndpointsPresent() || endpointAddress != kAudioInEndpoint) return usbsim::PacketResult::stall;
  return audio_.capture(frame, microframe, buffer, capacity, length);
}

usbsim::PacketResult Mixer::isochronousOut(uint8_t endpointAddress, uint32_t frame, uint8_t microframe,
                                           const uint8_t *data, size_t length) {
  if (!onBus_.load()) return usbsim::PacketResult::deviceNotResponding;
  if (!audioEndpointsPresent() || endpointAddress != kAudioOutEndpoint) return usbsim::PacketResult::stall;
  return audio_.play(frame, microframe, data, length);
}

void Mixer::resetBusState() {
  pipe_.resetBus();
  audio_.resetBus();
}

void Mixer::portCycled() {
  {
    std::lock_guard<std::mutex> lock(cableMutex_);
    ++portCycles_;
  }
  resetBusState();
}

// ---- the cable and re-enumeration ----

void Mixer::unplug() {
  auto &clock = kmsim::Clock::instance();
  clock.cancel(reenumerationEntry_);
  clock.waitForCallback(reenumerationEntry_);
  bool wasOnBus;
  {
    std::lock_guard<std::mutex> lock(cableMutex_);
    if (!plugged_) return;
    plugged_ = false;
    reenumeration_ = Reenumeration::none;
    wasOnBus = onBus_.exchange(false);
  }
  resetBusState();
  if (auto *host = host_.load(); host && wasOnBus) host->detached();
}

void Mixer::replug() {
  {
    std::lock_guard<std::mutex> lock(cableMutex_);
    if (plugged_) return;
    plugged_ = true;
    onBus_.store(true);
  }
  if (auto *host = host_.load()) host->reattached();
}

bool Mixer::plugged() const {
  std::lock_guard<std::mutex> lock(cableMutex_);
  return plugged_;
}

void Mixer::setRestartTimings(RestartTimings timings) {
  std::lock_guard<std::mutex> lock(cableMutex_);
  timings_ = {std::min(timings.leaveMs, kMaxRestartMs), std::min(timings.awayMs, kMaxRestartMs)};
}

RestartTimings Mixer::restartTimings() const {
  std::lock_guard<std::mutex> lock(cableMutex_);
  return timings_;
}

void Mixer::setReenumerationDelayMs(uint32_t milliseconds) {
  std::lock_guard<std::mutex> lock(cableMutex_);
  timings_.awayMs = std::min(milliseconds, kMaxRestartMs);
}

uint64_t Mixer::reenumerations() const {
  std::lock_guard<std::mutex> lock(cableMutex_);
  return reenumerations_;
}

uint64_t Mixer::portCycles() const {
  std::lock_guard<std::mutex> lock(cableMutex_);
  return portCycles_;
}

void Mixer::startReenumeration() {
  std::lock_guard<std::mutex> lock(cableMutex_);
  if (!plugged_ || reenumeration_ != Reenumeration::none) return;
  reenumeration_ = Reenumeration::leaving;
  auto &clock = kmsim::Clock::instance();
  clock.schedule(reenumerationEntry_, clock.now() + ticks(timings_.leaveMs));
}

void Mixer::onReenumerationStep(kmsim::ClockEntry &entry) {
  static_cast<Mixer *>(entry.context)->reenumerationStep();
}

void Mixer::reenumerationStep() {
  auto &clock = kmsim::Clock::instance();
  Reenumeration step;
  {
    std::lock_guard<std::mutex> lock(cableMutex_);
    step = reenumeration_;
    if (step == Reenumeration::leaving) {
      onBus_.store(false);
      reenumeration_ = Reenumeration::returning;
      clock.schedule(reenumerationEntry_, clock.now() + ticks(timings_.awayMs));
    } else if (step == Reenumeration::returning) {
      reenumeration_ = Reenumeration::none;
      if (!plugged_) return;
      onBus_.store(true);
      ++reenumerations_;
    }
  }
  auto *host = host_.load();
  if (step == Reenumeration::leaving) {
    resetBusState();
    if (host) host->detached();
  } else if (step == Reenumeration::returning && host) {
    host->reattached();
  }
}

// ---- unsolicited packets ----

bool Mixer::injectPacket(const PacketBytes &packet) {
  if (!onBus_.load()) return false;
  pipe_.queueUnsolicited(packet);
  return true;
}

bool Mixer::sendHidi(const uint8_t *midi, size_t length) {
  if (length == 0 || length > kHidiMaxMidiBytes) return false;
  uint8_t payload[kHidiPacketBytes] = {static_cast<uint8_t>(length)};
  std::memcpy(payload + 1, midi, length);
  return injectPacket(makePacket(kDevicePacketHidi, 0, payload, sizeof payload));
}

bool Mixer::sendCPacket(const uint8_t *payload, size_t length) {
  return injectPacket(makePacket(kDevicePacketC, 0, payload, length));
}

bool Mixer::sendPortStatus(uint8_t port, bool inUse) {
  PacketBytes packet = makePacket(inUse ? kDevicePacketPortSet : kDevicePacketPortClear, 0);
  packet[kDevicePacketPortByte] = static_cast<uint8_t>(port & 1);
  return injectPacket(packet);
}

bool Mixer::sendOtherPortControlStatus() { return injectPacket(makePacket(kDevicePacketOtherPortControl, 0)); }

bool Mixer::queueHidiBatch(const HidiBatch &batch) {
  bool all = true;
  for (size_t i = 0; i < batch.count; ++i)
    all = injectPacket(makePacket(kDevicePacketHidi, 0, batch.packets[i].data(), kHidiPacketBytes)) && all;
  return all;
}

bool Mixer::moveControl(uint8_t controlChange, uint8_t value) {
  HidiBatch batch;
  return surface_.move(controlChange, value, batch) && queueHidiBatch(batch);
}

bool Mixer::pressButton(uint8_t note, bool down) {
  HidiBatch batch;
  return surface_.press(note, down, batch) && queueHidiBatch(batch);
}

void Mixer::setOtherPortInUse(bool inUse) {
  firmware_.setOtherPortInUse(inUse);
  sendPortStatus(static_cast<uint8_t>(firmware_.hostPort() ^ 1), inUse);
}

void Mixer::setControlPoint(uint8_t port) {
  port &= 1;
  firmware_.setControlPoint(port);
  HidiBatch batch;
  ControlSurface::addControlPoint(port, batch);
  queueHidiBatch(batch);
  if (port != firmware_.hostPort()) sendOtherPortControlStatus();
}

}  // namespace sim
