// The mixer's side of its message pipes (interface 3): the queue of 64-byte packets waiting for
// the host's reads on the IN endpoint, the log of packets the host wrote, and the knobs with which
// tests make replies late, lose them or deliver them out of order.
//
// A packet becomes readable either at once (announced to the host before the call returns, on the
// caller's thread, with no lock of the mixer held) or, when delayed, when the kmsim clock reaches
// its due time (announced from the clock's callback). Thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "kmsim/clock.h"
#include "usbsim/device_model.h"
#include "vorflux/wire_protocol.h"

namespace sim {

using PacketBytes = std::array<uint8_t, kDevicePacketBytes>;

// One packet that the host wrote to the mixer, as it arrived.
struct ReceivedPacket {
  uint64_t sequence;  // 0 for the first packet the mixer ever received
  uint64_t time;      // kmsim clock time of arrival, 100 ns units
  size_t length;      // bytes the host wrote (the packet is zero-padded to 64)
  PacketBytes bytes;
};

// Builds a packet: kind byte, tag (little-endian) and up to 59 payload bytes, the rest zero.
PacketBytes makePacket(uint8_t kind, uint32_t tag, const uint8_t *payload = nullptr,
                       size_t payloadLength = 0);

class MessagePipe {
 public:
  static constexpr int kAnyCommand = -1;
  static constexpr uint32_t kForever = UINT32_MAX;
  // Bounds that keep a host that never reads from growing the mixer without limit.
  static constexpr size_t kMaxQueuedPackets = 4096;
  static constexpr size_t kMaxLoggedPackets = 16384;

  explicit MessagePipe(const std::atomic<usbsim::HostPort *> &host);
  ~MessagePipe();
  MessagePipe(const MessagePipe &) = delete;
  MessagePipe &operator=(const MessagePipe &) = delete;

  // ---- the firmware's side ----
  // A reply to a command: subject to the delay, loss and reordering knobs of its code.
  void queueReply(const PacketBytes &packet);
  // An unsolicited packet (HIDI, C, port status, other-port control): queued at once.
  void queueUnsolicited(const PacketBytes &packet);
  // Logs a packet the host wrote.
  void logReceived(const uint8_t *data, size_t length);

  // ---- the bus side ----
  // Next queued packet into buffer; false when nothing is queued.
  bool read(uint8_t *buffer, size_t capacity, size_t *length);
  // Bus reset, unplug or re-enumeration: queued, delayed and held packets are gone.
  void resetBus();

  // ---- test knobs ----
  // Replies to command (or to every command) become readable this long after the command.
  void setReplyDelayMs(int command, uint32_t milliseconds);
  // The next count replies to command (or to any command) are lost; kForever loses all.
  void dropReplies(int command, uint32_t count);
  // The next reply is held back and becomes readable right after the packet that follows it.
  void swapNextReply();
  // Clears every knob.
  void clearKnobs();

  // ---- observations ----
  std::vector<ReceivedPacket> received() const;
  uint64_t receivedCount(uint8_t kind) const;
  void clearReceived();
  size_t queuedCount() const;
  uint64_t droppedReplies() const;
  uint64_t overflowedPackets() const;

 private:
  struct Delayed {
    uint64_t due;
    PacketBytes packet;
  };
  static void onReleaseDue(kmsim::ClockEntry &entry);
  void releaseDue();
  // Appends under the lock, honouring a held reply; returns whether anything became readable.
  bool appendLocked(const PacketBytes &packet);
  void announce();

  const std::atomic<usbsim::HostPort *> &host_;
  mutable std::mutex mutex_;
  std::deque<PacketBytes> queue_;
  std::vector<Delayed> delayed_;  // ordered by due time, equal times in arrival order
  kmsim::ClockEntry releaseEntry_;

  std::array<uint32_t, 256> delayTicks_{};
  std::array<uint32_t, 256> dropCount_{};
  uint32_t dropAny_ = 0;
  bool swapPending_ = false;
  bool holding_ = false;
  PacketBytes held_{};

  std::deque<ReceivedPacket> log_;
  std::array<uint64_t, 256> receivedByKind_{};
  uint64_t receivedTotal_ = 0;
  uint64_t droppedReplies_ = 0;
  uint64_t overflowed_ = 0;
};

}  // namespace sim
