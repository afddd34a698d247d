// The stream engine in virtual time: the driver in this process with a simulated mixer, one or more
// clients that initialise their buffers and ask for audio, and a clock the test steps frame by
// frame, so each isochronous transfer and each block boundary happens under the test's eyes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "driver_harness.h"
#include "sim/audio_endpoints.h"

namespace streamtest {

class StreamFixture : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  DeviceContext &ctx() const { return bench_.context(); }
  AsioInfo &info() const { return bench_.info(); }
  sim::AudioEndpoints &audio() const { return bench_.mixer().audio(); }
  uint32_t stat(uint32_t word) const { return info().stats[word]; }
  uint64_t blockCount() const;

  // A client with initialised buffers (not yet asking for audio).
  vorfluxtest::Client &addClient(InitBuffersOut *views = nullptr);
  // Message 8 SET for a client.
  void setStreaming(vorfluxtest::Client &client, bool on);
  // Message 72 SET, then lets the restart it queues run.
  void setBlockFrames(uint32_t frames);
  // One client, the block size, message 8: the first IN transfers are in flight on return.
  void startStreaming(uint32_t blockFrames);

  // Steps the clock one millisecond at a time (settling work items after each step) until the
  // predicate holds; false when it still does not after maxMs.
  bool advanceUntil(const std::function<bool()> &done, uint32_t maxMs = 2000);
  void advanceMs(uint32_t ms);
  // Steps until the IN completion count grows by one, then returns the block count change.
  uint64_t nextCompletion();

  // The record half h of channel c as the client sees it.
  const float *recordHalf(uint32_t channel, uint32_t half) const;

  vorfluxtest::Bench bench_;
  std::vector<std::unique_ptr<vorfluxtest::Client>> clients_;
  InitBuffersOut views_{};
};

// The counter frame position a record sample carries; -1 when it is no counter sample of that channel.
int64_t counterPosition(float sample, uint32_t channel);

}  // namespace streamtest
