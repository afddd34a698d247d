// HIDI packets are filed into asioInfo in the order the packet store holds them, also when reads
// complete while the stream lock is busy (streaming takes it at every block boundary): one read
// waits for the lock and files for all, so the others go on storing packets meanwhile, and a read
// that stored a packet later never files it first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "channel_bench.h"

namespace messagetest {
namespace {

// The packet store's count, read under the store's lock as the reads that add to it write it.
ULONG storedCount(DeviceContext &ctx) {
  WdfSpinLockAcquire(ctx.messages.lock);
  const ULONG count = ctx.messages.count;
  WdfSpinLockRelease(ctx.messages.lock);
  return count;
}

// Holds the stream lock on a thread of its own, as a block boundary would, until released.
class StreamLockHolder {
 public:
  explicit StreamLockHolder(DeviceContext &ctx) : thread_([this, &ctx] {
    WdfSpinLockAcquire(ctx.stream.lock);
    held_.store(true);
    while (!release_.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    WdfSpinLockRelease(ctx.stream.lock);
  }) {
    while (!held_.load()) std::this_thread::yield();
  }
  ~StreamLockHolder() {
    release_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

TEST(HidiFilingOrder, PacketsKeepBeingStoredWhileTheStreamLockIsBusyAndAreFiledInStoreOrder) {
  ChannelBench bench;
  ASSERT_EQ(bench.startStatus(), STATUS_SUCCESS);
  DeviceContext &ctx = bench.context();
  AsioInfo &info = bench.info();
  const ULONG storedBefore = storedCount(ctx);
  constexpr uint32_t kRounds = 20, kBurst = 8;  // more than the reads that complete at once
  for (uint32_t round = 0; round < kRounds; ++round) {
    {
      StreamLockHolder busy(ctx);
      for (uint32_t i = 0; i < kBurst; ++i) {
        const uint8_t midi[] = {0xB0, 0x08, static_cast<uint8_t>(round * kBurst + i)};
        ASSERT_TRUE(bench.mixer().sendHidi(midi, sizeof midi));
      }
      ASSERT_TRUE(eventually([&] { return storedCount(ctx) - storedBefore >= (round + 1) * kBurst; }));
    }
    ASSERT_TRUE(eventually([&] { return asioinfo::hidiWriteCount(&info) == (round + 1) * kBurst; }));
  }
  for (uint32_t n = 0; n < kRounds * kBurst; ++n) {
    const uint8_t *stored = ctx.messages.ring[(storedBefore + n) % kMessageRingEntries];
    ASSERT_EQ(stored[0], kDevicePacketHidi);
    EXPECT_EQ(std::memcmp(info.hidiRing[n].packet, stored + kDevicePacketHeaderBytes, 4), 0)
        << "packet " << n << ": filed " << int(info.hidiRing[n].packet[3]) << ", stored "
        << int(stored[kDevicePacketHeaderBytes + 3]);
  }
}

}  // namespace
}  // namespace messagetest
