/*
 * Runs the driver bench in simulated time for stream tests. SetUp starts the bench and tests add
 * clients with initialised buffers. The clock advances one millisecond at a time, with queued work
 * items drained after each step, so driver work runs in a fixed order. startStreaming chains
 * addClient, setBlockFrames and the streaming message, and keeps the client's buffer views in
 * views_ for recordHalf. nextCompletion reads the stats words and block count of the shared info
 * record. TearDown closes every client, then drains once more so work queued by the closes runs.
 */
#include "stream_fixture.h"

#include <cmath>

#include "kmsim/clock.h"
#include "kmsim/host.h"

namespace streamtest {

void StreamFixture::SetUp() { ASSERT_EQ(bench_.addAndStart(), STATUS_SUCCESS); }

void StreamFixture::TearDown() {
  for (auto &client : clients_) client->close();
  kmsim::drainWorkItems();
}

uint64_t StreamFixture::blockCount() const { return asioinfo::blockCount(&info()); }

vorfluxtest::Client &StreamFixture::addClient(InitBuffersOut *views) {
  clients_.push_back(std::make_unique<vorfluxtest::Client>(bench_));
  InitBuffersOut out{};
  // EXPECT rather than ASSERT because this helper returns a reference, so a failed init still
  // hands back the client.
  EXPECT_EQ(clients_.back()->initBuffers(&out), STATUS_SUCCESS);
  if (views != nullptr) *views = out;
  // Lets the work that buffer initialisation queued run before the caller continues.
  kmsim::drainWorkItems();
  return *clients_.back();
}

void StreamFixture::setStreaming(vorfluxtest::Client &client, bool on) {
  DeviceMessageIn in{};
  in.id = 8;
  in.direction = kDevMsgSet;
  in.value[0] = on ? 1 : 0;
  DeviceMessageOut out{};
  EXPECT_EQ(client.ioctl(kIoCtlDeviceMessage, &in, sizeof(in), &out, sizeof(out)), STATUS_SUCCESS);
}

void StreamFixture::setBlockFrames(uint32_t frames) {
  // ASSERT_TRUE in a void helper leaves only this helper on failure; the calling test keeps
  // running.
  ASSERT_TRUE(setRequestedBlockFrames(&ctx(), frames));
  kmsim::drainWorkItems();
}

void StreamFixture::startStreaming(uint32_t blockFrames) {
  vorfluxtest::Client &client = addClient(&views_);
  setBlockFrames(blockFrames);
  setStreaming(client, true);
  // Allows up to 20 ms for the driver to have IN reads pending, which is what the function
  // promises on return.
  ASSERT_TRUE(advanceUntil([this] { return ctx().stream.pendingReads != 0; }, 20));
}

void StreamFixture::advanceMs(uint32_t ms) {
  for (uint32_t i = 0; i < ms; ++i) {
    kmsim::Clock::instance().advanceMs(1);
    // Draining after every single millisecond means each tick's work runs before the next tick is
    // taken.
    kmsim::drainWorkItems();
  }
}

bool StreamFixture::advanceUntil(const std::function<bool()> &done, uint32_t maxMs) {
  for (uint32_t i = 0; i < maxMs; ++i) {
    // Checks before stepping, so a predicate that already holds costs no simulated time.
    if (done()) return true;
    advanceMs(1);
  }
  // One last check after the final step; with maxMs 0 this is the only evaluation.
  return done();
}

uint64_t StreamFixture::nextCompletion() {
  // Failed reads are counted too, so a failed completion also ends the wait below.
  const uint32_t reads = stat(StatsWord::readsOk) + stat(StatsWord::readsFailed);
  const uint64_t before = blockCount();
  // One microframe at a time would be finer, but completions come after a transfer's last frame,
  // and no transfer is shorter than one frame.
  EXPECT_TRUE(advanceUntil([&] { return stat(StatsWord::readsOk) + stat(StatsWord::readsFailed) != reads; }, 200));
  // Exactly one, so the block change returned belongs to a single completion.
  EXPECT_EQ(stat(StatsWord::readsOk) + stat(StatsWord::readsFailed), reads + 1) << "one completion per step";
  return blockCount() - before;
}

const float *StreamFixture::recordHalf(uint32_t channel, uint32_t half) const {
  const uint32_t blockBytes = ctx().stream.blockFrames * 4;
  const auto *base = reinterpret_cast<const uint8_t *>(views_.recordBuffer);
  // Each channel holds its two halves back to back. With blockFrames 256, blockBytes is 1024, so
  // channel 1 half 1 starts at 2048 + 1024 = 3072 bytes.
  return reinterpret_cast<const float *>(base + channel * 2 * blockBytes + half * blockBytes);
}

int64_t counterPosition(float sample, uint32_t channel) {
  const std::optional<sim::CounterValue> value = sim::decodeCounterSample(sample);
  // -1 both for a sample that does not decode and for one that belongs to another channel.
  if (!value || value->channel != channel) return -1;
  return value->position;
}

}  // namespace streamtest
