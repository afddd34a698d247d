// What the mixer played, as a WAV file: 8 channels of 32-bit float at 48,000 frames per second,
// from the mixer's playback recorder.
#pragma once

#include <cstdint>
#include <string>

#include "sim/mixer.h"

namespace zerovanta {

// Writes every frame still in the recorder; the number of frames written, or -1 on failure.
int64_t writePlayedWav(const sim::Mixer &mixer, const std::string &path);

}  // namespace zerovanta
