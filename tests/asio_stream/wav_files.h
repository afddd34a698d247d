// WAV files for the stream command's tests, through libsndfile: 32-bit float samples.
#pragma once

#include <sndfile.h>

#include <functional>
#include <string>
#include <vector>

namespace streamcommand {

struct WavContent {
  int rate = 0;
  int channels = 0;
  std::vector<float> samples;  // interleaved
  size_t frames() const { return channels == 0 ? 0 : samples.size() / static_cast<size_t>(channels); }
  float at(size_t frame, int channel) const { return samples[frame * static_cast<size_t>(channels) + channel]; }
};

// Writes `frames` frames; sample(frame, channel) gives each value. False when the file cannot be made.
inline bool writeWav(const std::string &path, int rate, int channels, size_t frames,
                     const std::function<float(size_t, int)> &sample) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  std::vector<float> all(frames * static_cast<size_t>(channels));
  for (size_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) all[f * static_cast<size_t>(channels) + c] = sample(f, c);
  const bool ok = sf_writef_float(file, all.data(), static_cast<sf_count_t>(frames)) == static_cast<sf_count_t>(frames);
  return sf_close(file) == 0 && ok;
}

// The whole file; channels 0 when it cannot be read.
inline WavContent readWav(const std::string &path) {
  WavContent content;
  SF_INFO info{};
  SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return content;
  content.rate = info.samplerate;
  content.channels = info.channels;
  content.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t got = sf_readf_float(file, content.samples.data(), info.frames);
  content.samples.resize(static_cast<size_t>(got < 0 ? 0 : got) * static_cast<size_t>(info.channels));
  sf_close(file);
  return content;
}

}  // namespace streamcommand
