// The block size (the ASIO buffer size) for a buffer length in milliseconds.
#pragma once

#include <stdint.h>

// 16 × max(3, 3⌊ms/3⌋) frames at 48,000 Hz (48 to 768 for the settings 1 to 50; 768 also for 51 to
// 53), found by the search the kernel driver's block clock was tuned with: the first n from 48 (45
// at other rates) whose distance |n × 0.062493 − q| stops falling, at most 3000.
uint32_t uAsioBlockFramesForMillisecs(int32_t millisecs, double sampleRate);
