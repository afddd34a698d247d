// Waiting in a test for what another thread or process brings about.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zvtest {

// Polls until done() or the time-out; true when done.
inline bool eventually(const std::function<bool()> &done, int timeoutMs = 5000) {
  for (int waited = 0; waited < timeoutMs; waited += 2) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

}  // namespace zvtest
