#include "sim/message_pipe.h"

#include <algorithm>
#include <cstring>

#include "sim/mixer_usb_layout.h"

namespace sim {
namespace {

// Longest settable reply delay: far beyond any host time-out, short enough to stay in 32 bits.
constexpr uint32_t kMaxReplyDelayMs = 60000;

}  // namespace

PacketBytes makePacket(uint8_t kind, uint32_t tag, const uint8_t *payload, size_t payloadLength) {
  PacketBytes p{};
  p[offsetof(DevicePacket, kind)] = kind;
  writeLe32(&p[offsetof(DevicePacket, tag)], tag);
  if (payload && payloadLength > 0) {
    const size_t n = std::min<size_t>(payloadLength, kDevicePacketPayloadBytes);
    std::memcpy(&p[offsetof(DevicePacket, payload)], payload, n);
  }
  return p;
}

MessagePipe::MessagePipe(const std::atomic<usbsim::HostPort *> &host)
    : host_(host), releaseEntry_(&MessagePipe::onReleaseDue, this) {}

MessagePipe::~MessagePipe() {
  auto &clock = kmsim::Clock::instance();
  clock.cancel(releaseEntry_);
  clock.waitForCallback(releaseEntry_);
}

void MessagePipe::announce() {
  if (auto *host = host_.load()) host->inPacketQueued(kMessageInEndpoint);
}

bool MessagePipe::appendLocked(const PacketBytes &packet) {
  auto push = [this](const PacketBytes &p) {
    if (queue_.size() >= kMaxQueuedPackets) {
      ++overflowed_;
      return;
    }
    queue_.push_back(p);
  };
  push(packet);
  if (holding_) {
    holding_ = false;
    push(held_);
  }
  return true;
}

void MessagePipe::queueReply(const PacketBytes &packet) {
  const uint8_t code = packet[0];
  bool readable = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dropCount_[code] > 0 || dropAny_ > 0) {
      uint32_t &counter = dropCount_[code] > 0 ? dropCount_[code] : dropAny_;
      if (counter != kForever) --counter;
      ++droppedReplies_;
      return;
    }
    if (delayTicks_[code] > 0) {
      const uint64_t due = kmsim::Clock::instance().now() + delayTicks_[code];
      auto at = std::upper_bound(delayed_.begin(), delayed_.end(), due,
                                 [](uint64_t d, const Delayed &e) { return d < e.due; });
      delayed_.insert(at, Delayed{due, packet});
      kmsim::Clock::instance().schedule(releaseEntry_, delayed_.front().due);
      return;
    }
    if (swapPending_ && !holding_) {
      swapPending_ = false;
      holding_ = true;
      held_ = packet;
      return;
    }
    readable = appendLocked(packet);
  }
  if (readable) announce();
}

void MessagePipe::queueUnsolicited(const PacketBytes &packet) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    appendLocked(packet);
  }
  announce();
}

void MessagePipe::onReleaseDue(kmsim::ClockEntry &entry) {
  static_cast<MessagePipe *>(entry.context)->releaseDue();
}

void MessagePipe::releaseDue() {
  bool readable = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t now = kmsim::Clock::instance().now();
    size_t n = 0;
    while (n < delayed_.size() && delayed_[n].due <= now) {
      readable = appendLocked(delayed_[n].packet);
      ++n;
    }
    delayed_.erase(delayed_.begin(), delayed_.begin() + static_cast<std::ptrdiff_t>(n));
    if (!delayed_.empty()) kmsim::Clock::instance().schedule(releaseEntry_, delayed_.front().due);
  }
  if (readable) announce();
}

void MessagePipe::logReceived(const uint8_t *data, size_t length) {
  ReceivedPacket r{};
  r.time = kmsim::Clock::instance().now();
  r.length = length;
  if (length > 0) std::memcpy(r.bytes.data(), data, std::min<size_t>(length, kDevicePacketBytes));
  std::lock_guard<std::mutex> lock(mutex_);
  r.sequence = receivedTotal_++;
  ++receivedByKind_[r.bytes[0]];
  if (log_.size() >= kMaxLoggedPackets) log_.pop_front();
  log_.push_back(r);
}

bool MessagePipe::read(uint8_t *buffer, size_t capacity, size_t *length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.empty()) return false;
  const size_t n = std::min<size_t>(capacity, kDevicePacketBytes);
  std::memcpy(buffer, queue_.front().data(), n);
  *length = n;
  queue_.pop_front();
  return true;
}

void MessagePipe::resetBus() {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.clear();
  delayed_.clear();
  holding_ = false;
  kmsim::Clock::instance().cancel(releaseEntry_);
}

void MessagePipe::setReplyDelayMs(int command, uint32_t milliseconds) {
  const uint32_t ticks =
      std::min(milliseconds, kMaxReplyDelayMs) * static_cast<uint32_t>(kmsim::kTicksPerMillisecond);
  std::lock_guard<std::mutex> lock(mutex_);
  if (command == kAnyCommand) {
    delayTicks_.fill(ticks);
  } else if (command >= 0 && command < 256) {
    delayTicks_[static_cast<size_t>(command)] = ticks;
  }
}

void MessagePipe::dropReplies(int command, uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (command == kAnyCommand) {
    dropAny_ = count;
  } else if (command >= 0 && command < 256) {
    dropCount_[static_cast<size_t>(command)] = count;
  }
}

void MessagePipe::swapNextReply() {
  std::lock_guard<std::mutex> lock(mutex_);
  swapPending_ = true;
}

void MessagePipe::clearKnobs() {
  std::lock_guard<std::mutex> lock(mutex_);
  delayTicks_.fill(0);
  dropCount_.fill(0);
  dropAny_ = 0;
  swapPending_ = false;
}

std::vector<ReceivedPacket> MessagePipe::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {log_.begin(), log_.end()};
}

uint64_t MessagePipe::receivedCount(uint8_t kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return receivedByKind_[kind];
}

void MessagePipe::clearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  log_.clear();
  receivedByKind_.fill(0);
}

size_t MessagePipe::queuedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

uint64_t MessagePipe::droppedReplies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return droppedReplies_;
}

uint64_t MessagePipe::overflowedPackets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return overflowed_;
}

}  // namespace sim
