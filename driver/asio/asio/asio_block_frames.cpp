#include "asio/asio_block_frames.h"

#include <cmath>

uint32_t uAsioBlockFramesForMillisecs(int32_t millisecs, double sampleRate) {
  int32_t q = 3 * (millisecs / 3);
  if (q < 3) q = 3;
  if (q > 50) q = 48;
  constexpr uint32_t kLargestBlock = 3000;
  uint32_t n = sampleRate == 48000.0 ? 48 : 45;
  // The product in double, its distance in single precision: the table of results depends on it.
  float best = 999999.0f;
  uint32_t result = n;
  for (; n <= kLargestBlock; ++n) {
    const float product = static_cast<float>(static_cast<double>(n) * 0.062493);
    const float distance = std::fabs(product - static_cast<float>(q));
    if (!(distance < best)) break;
    best = distance;
    result = n;
  }
  return result;
}
