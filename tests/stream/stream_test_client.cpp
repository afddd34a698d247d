// A streaming client process, as the DLL's streaming thread behaves: it opens the device through
// SetupAPI and CreateFileA, maps the buffers with kIoCtlInitBuffers, asks for its block size
// (message 72) and for audio (message 8), then follows asioBlockCount on its buffer-ready event.
// For each block n it checks the record half n & 1 against the mixer's counter signal (every
// frame of every channel, continuing the previous block) and writes its output, a counter of ring
// frames, into ring block (n + 3) mod ringBlocks, honouring the tail area.
//
//   stream_test_client <blocks> <blockFrames> <result file>
//
// The result file gets key=value lines; the exit status is 0 when every record frame checked was
// right and nearly every block could be checked in time.
#include <windows.h>

#include "vorflux/asio_info_access.h"
#include "first_interface.h"
#include "sim/audio_endpoints.h"
#include "vorflux/driver_interface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr DWORD kWaitMs = 200;
constexpr int kMaxTimeouts = 25;

bool sendMessage(HANDLE device, uint32_t id, uint32_t value) {
  DeviceMessageIn in{};
  in.id = id;
  in.direction = kDevMsgSet;
  std::memcpy(in.value, &value, sizeof(value));
  DeviceMessageOut out{};
  DWORD returned = 0;
  return DeviceIoControl(device, kIoCtlDeviceMessage, &in, sizeof(in), &out, sizeof(out), &returned, nullptr) != 0;
}

struct Results {
  uint64_t blocksChecked = 0;
  uint64_t recordMismatches = 0;
  uint64_t behind = 0;  // blocks whose record half was overwritten before this client looked
  uint64_t firstBlock = 0;
  int64_t firstFramePosition = -1;  // counter position of the stream's frame 0 (block 1, frame 0)
  uint64_t lastBlock = 0;
  uint64_t tailsWritten = 0;
};

// The record half of block n: frame f of channel c must carry position firstFrame + (n - 1) × B + f.
void checkRecord(const uint8_t *record, uint32_t blockFrames, uint64_t n, Results &results) {
  const uint32_t blockBytes = blockFrames * 4;
  for (uint32_t c = 0; c < kCaptureChannels; ++c) {
    const auto *half = reinterpret_cast<const float *>(record + c * 2 * blockBytes + (n & 1) * blockBytes);
    for (uint32_t f = 0; f < blockFrames; ++f) {
      const std::optional<sim::CounterValue> value = sim::decodeCounterSample(half[f]);
      if (results.firstFramePosition < 0 && value && c == 0 && f == 0) {
        results.firstFramePosition =
            (static_cast<int64_t>(value->position) - static_cast<int64_t>((n - 1) * blockFrames)) &
            (sim::kCounterPeriodFrames - 1);
      }
      const uint64_t expected = (results.firstFramePosition + (n - 1) * blockFrames + f) % sim::kCounterPeriodFrames;
      if (!value || value->channel != c || value->position != expected) results.recordMismatches += 1;
    }
  }
}

// Ring frame r of block n + 3 carries the ring sequence number (n + 3) × B + r in every channel,
// in the counter signal's encoding.
void writeOutput(uint8_t *clipped, AsioInfo *info, uint32_t blockFrames, uint32_t ringBlocks, uint64_t n,
                 Results &results) {
  const uint32_t k = static_cast<uint32_t>((n + 3) % ringBlocks);
  const uint32_t blockBytes = blockFrames * kPlaybackFrameBytes;
  const uint32_t ringBytes = blockBytes * ringBlocks;
  float frame[kPlaybackChannels];
  uint32_t tail = 0;
  if (k == 0) {
    const int32_t request = asioinfo::tailRequestBytes(info);
    if (request > 0 && static_cast<uint32_t>(request) <= blockBytes) tail = static_cast<uint32_t>(request);
  }
  for (uint32_t r = 0; r < blockFrames; ++r) {
    const uint64_t sequence = (n + 3) * blockFrames + r;
    for (uint32_t c = 0; c < kPlaybackChannels; ++c) frame[c] = sim::counterSample(sequence, c);
    const uint32_t offset = r * kPlaybackFrameBytes;
    // The first tailRequestBytes of ring block 0's output go to the tail area, behind the ring.
    uint8_t *target = offset < tail ? clipped + ringBytes + offset : clipped + k * blockBytes + offset;
    std::memcpy(target, frame, sizeof(frame));
  }
  if (tail != 0) {
    asioinfo::setTailRequestBytes(info, 0);
    results.tailsWritten += 1;
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  const uint64_t blocks = std::strtoull(argv[1], nullptr, 10);
  const auto blockFrames = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  FILE *out = std::fopen(argv[3], "w");
  if (out == nullptr) return 2;

  HANDLE device = hosttest::openFirstInterface();
  if (device == INVALID_HANDLE_VALUE) {
    std::fprintf(out, "error=open %u\n", static_cast<unsigned>(GetLastError()));
    return 3;
  }
  DWORD returned = 0;
  uint32_t clientId = 0;
  if (!DeviceIoControl(device, kIoCtlGetClientId, nullptr, 0, &clientId, sizeof(clientId), &returned, nullptr)) {
    std::fprintf(out, "error=clientid %u\n", static_cast<unsigned>(GetLastError()));
    return 3;
  }
  const std::string eventName = "QuilZerovantaAsioBufferReady" + std::to_string(clientId);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
  InitBuffersIn in{reinterpret_cast<uint64_t>(event)};
  InitBuffersOut buffers{};
  if (!DeviceIoControl(device, kIoCtlInitBuffers, &in, sizeof(in), &buffers, sizeof(buffers), &returned, nullptr)) {
    std::fprintf(out, "error=init %u\n", static_cast<unsigned>(GetLastError()));
    return 3;
  }
  auto *info = reinterpret_cast<AsioInfo *>(buffers.asioInfo);
  const auto *record = reinterpret_cast<const uint8_t *>(buffers.recordBuffer);
  auto *clipped = reinterpret_cast<uint8_t *>(buffers.clippedPlaybackBuffer);

  // As the DLL's streaming thread: time-critical priority, then the driver's boost (the thread is
  // raised to real-time priority while it keeps its deadline).
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  NegotiatePriorityOut negotiated{};
  bool boost = true;
  for (uint32_t call = 0; call < 20 && boost; ++call) {
    SetThreadPriority(GetCurrentThread(), call % 2 ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_TIME_CRITICAL);
    NegotiatePriorityIn negotiate{1, call == 19 ? 1u : 0u};
    boost = DeviceIoControl(device, kIoCtlNegotiateThreadPriority, &negotiate, sizeof(negotiate), &negotiated,
                            sizeof(negotiated), &returned, nullptr) != 0;
  }
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  boost = boost && DeviceIoControl(device, kIoCtlRegisterPriorityThread, nullptr, 0, nullptr, 0, &returned, nullptr);
  // One and a half blocks ahead of the last boundary, in 100 ns units.
  const uint64_t deadlineAddend = static_cast<uint64_t>(blockFrames * 3 / 2 / 48) * 10000;

  // Eight IN transfers in flight instead of four: the stand-in's host controller is an ordinary
  // thread of the host process, and on a busy test machine (or under the sanitizers) it can stall
  // for longer than four transfers last; a transfer submitted after its start frame has passed
  // fails, and the frames of that gap are lost on the wire. The override takes effect with the
  // block size below.
  info->maxPendingReadsOverride = 8;

  // The block size first: its restart sets the count to 0, then the stream starts.
  if (!sendMessage(device, kDevMsgBlockSamples, blockFrames)) {
    std::fprintf(out, "error=blocksize\n");
    return 3;
  }
  Sleep(50);
  const uint32_t ringBlocks = info->ringBlocks;
  uint64_t processed = asioinfo::blockCount(info);
  Results results;
  results.firstBlock = processed + 1;
  if (!sendMessage(device, kDevMsgClientStreaming, 1)) {
    std::fprintf(out, "error=streaming\n");
    return 3;
  }

  int timeouts = 0;
  std::vector<uint64_t> lateWrites;
  lateWrites.reserve(blocks);
  while (results.blocksChecked < blocks && timeouts < kMaxTimeouts) {
    if (boost) {
      asioinfo::setClientDeadline(info, buffers.clientSlot, asioinfo::lastBlockTime(info) + deadlineAddend);
    }
    uint64_t count = asioinfo::blockCount(info);
    if (count == processed) {
      ResetEvent(event);
      count = asioinfo::blockCount(info);
      if (count == processed) {
        if (WaitForSingleObject(event, kWaitMs) == WAIT_TIMEOUT) timeouts += 1;
        ResetEvent(event);
        continue;
      }
    }
    if (info->blockFrames != blockFrames || info->isStreamingEnabled == 0) break;
    while (processed < count) {
      processed += 1;
      // Half n & 1 holds block n only while the count is n: from the next boundary on, the
      // driver fills it with block n + 2. A half refilled before or while this client looked
      // is lost to it ("behind"), not wrong.
      if (asioinfo::blockCount(info) != processed) {
        results.behind += 1;
      } else {
        Results checked = results;
        checkRecord(record, blockFrames, processed, checked);
        if (asioinfo::blockCount(info) != processed && checked.recordMismatches != results.recordMismatches) {
          results.behind += 1;
        } else {
          results = checked;
        }
      }
      writeOutput(clipped, info, blockFrames, ringBlocks, processed, results);
      // Output not finished before the next block began may come too late for its ring frames:
      // checked after the write, so a write this process was preempted in counts too.
      if (asioinfo::blockCount(info) > processed) lateWrites.push_back(processed);
      results.blocksChecked += 1;
      results.lastBlock = processed;
    }
  }
  sendMessage(device, kDevMsgClientStreaming, 0);

  std::fprintf(out,
               "blocks=%llu\nfirstBlock=%llu\nlastBlock=%llu\nfirstFramePosition=%lld\nrecordMismatches=%llu\n"
               "behind=%llu\ntails=%llu\ntimeouts=%d\nringBlocks=%u\nboost=%d\n",
               static_cast<unsigned long long>(results.blocksChecked),
               static_cast<unsigned long long>(results.firstBlock), static_cast<unsigned long long>(results.lastBlock),
               static_cast<long long>(results.firstFramePosition),
               static_cast<unsigned long long>(results.recordMismatches),
               static_cast<unsigned long long>(results.behind), static_cast<unsigned long long>(results.tailsWritten),
               timeouts, ringBlocks, boost ? 1 : 0);
  std::fprintf(out, "lateWrites=");
  for (uint64_t block : lateWrites) std::fprintf(out, "%llu,", static_cast<unsigned long long>(block));
  std::fprintf(out, "\n");
  // The driver's statistics, for the test's diagnosis.
  const uint32_t words[] = {StatsWord::readsOk,   StatsWord::readsFailed, StatsWord::rdUrbError,
                            StatsWord::writesOk,  StatsWord::writesFailed, StatsWord::kernUnder,
                            StatsWord::kernOver,  StatsWord::genericFlags, StatsWord::readEmptyPackets};
  for (uint32_t word : words) std::fprintf(out, "stat%u=%u\n", word, info->stats[word]);
  std::fclose(out);
  CloseHandle(device);
  CloseHandle(event);
  // A block this process looked at too late (the scheduler's doing, not the driver's) is not
  // checked, but cannot hide a lost or doubled frame either: positions are checked absolutely, so
  // any frame lost or doubled earlier shifts every later block.
  const bool ok = results.blocksChecked == blocks && results.recordMismatches == 0 && results.behind < blocks / 10;
  return ok ? 0 : 1;
}
