// The mixer's audio endpoints: isochronous IN (interface 2) delivering 12-channel float frames at
// 48,000 frames per second by the mixer's own sample clock, and isochronous OUT (interface 1)
// taking 8-channel frames, which a recorder keeps with their bus positions.
//
// The sample clock is tied to bus microframes: before microframe u (= frame × 8 + microframe)
// since the clock's origin the mixer has captured floor(6 × (1 + offset) × u) frames, so a packet
// holds 6 frames, and 5 or 7 where a settable clock offset makes the clock slip. The origin is the
// first microframe served after the mixer was made or re-enumerated. Frames captured in a
// microframe nobody reads are gone, as on the real wire.
//
// Playback frames enter a FIFO that plays them one per sample-clock tick: the first frame after
// the origin (or after an underrun or overrun of more than two packets) plays at the sample
// position of the microframe it arrived in, each further frame at the next position. With the
// loopback signal, capture channels 1-8 carry the frame played exactly loopback-latency frames
// earlier (zeros where nothing was played); channels 9-12 carry the counter signal.
//
// Nothing is allocated per packet. Thread-safe; IN and OUT may be served from different threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "usbsim/device_model.h"
#include "vorflux/wire_protocol.h"

namespace sim {

enum class CaptureSignal {
  silence,
  tones,     // channel c: sine of (c + 1) × 250 Hz at amplitude 0.5
  counter,   // counterSample(position, channel): shows any lost, doubled or shifted frame
  loopback,  // channels 1-8 as played, loopback latency later; channels 9-12 the counter
};

// The counter signal: frame position n, channel c carries ((n mod 2^20) × 16 + c) / 2^24, a value
// in [0, 1) that a float holds exactly.
inline constexpr uint32_t kCounterPeriodFrames = 1u << 20;
float counterSample(uint64_t position, uint32_t channel);
struct CounterValue {
  uint32_t position;  // frame position modulo kCounterPeriodFrames
  uint32_t channel;
  bool operator==(const CounterValue &) const = default;
};
std::optional<CounterValue> decodeCounterSample(float sample);

enum class IsoFaultKind {
  emptyPacket,  // IN: status ok, no bytes (the microframe's frames are lost)
  oddLength,    // IN: the microframe's frames followed by `bytes` stray bytes
  longPacket,   // IN: the microframe's frames padded with zeros to `bytes` in all
  failed,       // IN or OUT: device not responding, no data
  stall,        // IN or OUT: stall handshake, no data
};

// A fault on `microframes` consecutive bus microframes from firstMicroframe (frame × 8 +
// microframe); kNextMicroframe starts it at the next microframe the endpoint serves.
struct IsoFault {
  static constexpr uint64_t kNextMicroframe = UINT64_MAX;
  IsoFaultKind kind = IsoFaultKind::emptyPacket;
  uint64_t firstMicroframe = kNextMicroframe;
  uint32_t microframes = 1;
  uint32_t bytes = 1;
};

// One frame the mixer played, in arrival order.
struct PlayedFrame {
  uint64_t sequence;  // 0 for the first frame ever played
  uint64_t position;  // sample-clock position at which it played
  uint32_t busFrame;
  uint8_t microframe;
  uint8_t index;  // frame index within its packet
  std::array<float, kPlaybackChannels> samples;
};

class AudioEndpoints {
 public:
  static constexpr uint32_t kMinLoopbackLatency = 8;  // beyond one packet: independent of IN/OUT order
  static constexpr uint32_t kMaxLoopbackLatency = 4096;
  static constexpr double kMaxClockOffsetPpm = 100000;  // keeps every packet within 5..7 frames
  static constexpr size_t kDefaultRecorderFrames = 1u << 16;

  AudioEndpoints();
  ~AudioEndpoints();

  // ---- bus side ----
  usbsim::PacketResult capture(uint32_t frame, uint8_t microframe, uint8_t *buffer, size_t capacity,
                               size_t *length);
  usbsim::PacketResult play(uint32_t frame, uint8_t microframe, const uint8_t *data, size_t length);
  // Re-enumeration or port cycle: the sample clock and the playback FIFO start afresh.
  void resetBus();

  // ---- knobs ----
  // Clamped to ±kMaxClockOffsetPpm; takes effect from the next microframe served, seamlessly.
  void setClockOffsetPpm(double ppm);
  void setCaptureSignal(CaptureSignal signal);
  // Clamped to kMinLoopbackLatency..kMaxLoopbackLatency.
  void setLoopbackLatencyFrames(uint32_t frames);
  uint32_t loopbackLatencyFrames() const;
  // False when the fault does not suit the endpoint (OUT takes failed and stall only) or when 16
  // faults are already pending there.
  bool injectCaptureFault(const IsoFault &fault);
  bool injectPlaybackFault(const IsoFault &fault);
  void clearFaults();
  // Allocates the recorder anew (not while streaming); previous frames are forgotten.
  void setRecorderCapacity(size_t frames);

  // ---- observations ----
  uint64_t capturedFrames() const;        // frames delivered in IN packets
  uint64_t capturePositionBefore(uint32_t frame, uint8_t microframe) const;  // sample position
  uint64_t playedFrameCount() const;      // frames recorded since the mixer was made
  uint64_t oldestRetainedFrame() const;   // sequence of the oldest frame still in the recorder
  // Up to maxFrames recorded frames from sequence `from` on (older ones are skipped).
  std::vector<PlayedFrame> playedFrames(uint64_t from, size_t maxFrames) const;
  uint64_t playbackResyncs() const;       // FIFO underruns and overruns
  uint64_t faultedCapturePackets() const;
  uint64_t faultedPlaybackPackets() const;
  uint64_t malformedPlaybackPackets() const;  // not whole frames, or more than 7 frames

 private:
  struct State;
  mutable std::mutex mutex_;
  std::unique_ptr<State> state_;
};

}  // namespace sim
