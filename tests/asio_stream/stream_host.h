// One ASIO host in this test process: creates the driver object, creates buffers for all 8
// outputs and the first input, and writes a constant into output channel 1 at each buffer switch.
// ASIO callbacks carry no context, so each of the kHosts hosts has its own callback set.
#pragma once

#include <atomic>
#include <cstdint>

#include "asio/asio_driver.h"

namespace asiostream {

inline constexpr int kHosts = 3;

struct StreamHost {
  // How the host answers its buffer switch.
  float value = 0.0f;                       // written into every frame of output channel 1
  bool outputReadyInCallback = false;       // also calls outputReady inside the callback
  std::atomic<int> switches{0};
  std::atomic<int> resets{0};
  std::atomic<int> outputReadyErrors{0};

  IASIO *driver = nullptr;
  int32_t blockFrames = 0;
  ASIOBufferInfo infos[9] = {};
  ASIOCallbacks callbacks = {};

  // Creates and initialises the driver object (false on failure).
  bool create(int index);
  // getBufferSize, then createBuffers with its answer.
  ASIOError createBuffers();
  // Stop, dispose, release: the orderly end. Returns the final reference count.
  uint32_t release();
};

StreamHost &host(int index);
void resetHosts();

// Waits until `done` holds or `seconds` passed; true when it held.
template <typename Done>
bool waitFor(double seconds, Done done);

}  // namespace asiostream

#include <chrono>
#include <thread>

template <typename Done>
bool asiostream::waitFor(double seconds, Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
