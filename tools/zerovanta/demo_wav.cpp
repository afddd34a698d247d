#include "demo_wav.h"

#include <sndfile.h>

#include <vector>

#include "sim/audio_endpoints.h"

namespace zerovanta {

int64_t writePlayedWav(const sim::Mixer &mixer, const std::string &path) {
  constexpr int kChannels = static_cast<int>(kPlaybackChannels);
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = kChannels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return -1;
  const sim::AudioEndpoints &audio = mixer.audio();
  int64_t written = 0;
  std::vector<float> interleaved;
  for (uint64_t from = audio.oldestRetainedFrame();;) {
    const std::vector<sim::PlayedFrame> frames = audio.playedFrames(from, 48000);
    if (frames.empty()) break;
    interleaved.clear();
    for (const sim::PlayedFrame &f : frames) interleaved.insert(interleaved.end(), f.samples.begin(), f.samples.end());
    const sf_count_t count = static_cast<sf_count_t>(frames.size());
    if (sf_writef_float(file, interleaved.data(), count) != count) {
      sf_close(file);
      return -1;
    }
    written += count;
    from = frames.back().sequence + 1;
  }
  return sf_close(file) == 0 ? written : -1;
}

}  // namespace zerovanta
