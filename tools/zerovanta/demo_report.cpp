/*
 * Turns the figures gathered from the demo's child processes into a text report and a JSON object.
 * HostFigures::take scans each output line of a stream host with jsonField. A per-second line
 * updates the block and driver counters, and the summary line sets the final ones; a field missing
 * from a line keeps its earlier value. Both reports compute a predicted round trip for each host
 * and the HIDI latency percentiles, and take the largest driver counter over the hosts.
 * DemoFigures::ok decides the verdict printed and the process status.
 */
#include "demo_report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace zerovanta {
namespace {

// Nearest-rank percentile on a sorted copy, with -1 marking an empty list. With 10 values and q
// 0.99, 9.9 truncates to index 9, the largest; the min keeps q = 1 inside the vector.
double percentile(std::vector<double> values, double q) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())));
  return values[at];
}

// Frames to milliseconds at 48 kHz: 96 frames give 2.0 ms.
double frameMs(long long frames) { return static_cast<double>(frames) * 1000.0 / 48000.0; }

// snprintf cuts the text at 511 characters, and the pattern must match the types of the values
// passed.
std::string format(const char *pattern, auto... values) {
  char text[512];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// Predicted round trip of a host: three blocks through the driver's rings, the part of the buffer
// length its block does not cover (length mod 3 ms above 3 ms, extra output delay), then the
// mixer's own loopback latency.
long long predictedFrames(const HostFigures &h, const DemoFigures &f) {
  // At a 6 ms buffer, 6 % 3 = 0 adds nothing; at 7 ms the extra is 1 ms, or 48 frames. With
  // blockFrames 144 and 64 loopback frames that gives 432 + 48 + 64 = 544 frames. Buffers of 3 ms
  // or less add no extra.
  const long long extraMs = f.bufferMs > 3 ? f.bufferMs % 3 : 0;
  return 3 * h.blockFrames + 48 * extraMs + f.loopbackFrames;
}

}  // namespace

// Matches the first "name": anywhere in the line, nested or not. strtoll reads digits up to the
// first other character and gives 0 when no number follows the colon.
long long jsonField(const std::string &line, const std::string &name, long long fallback) {
  const std::string key = "\"" + name + "\":";
  const size_t at = line.find(key);
  if (at == std::string::npos) return fallback;
  return std::strtoll(line.c_str() + at + key.size(), nullptr, 10);
}

void HostFigures::take(const std::string &line) {
  // Only the summary carries the wakeup percentiles, and only per-second lines carry the driver
  // counters, so those counters keep the last second's values.
  if (line.find("\"summary\"") != std::string::npos) {
    blockFrames = jsonField(line, "blockFrames", blockFrames);
    blocks = jsonField(line, "blocks", blocks);
    late = jsonField(line, "late", late);
    roundTripFrames = jsonField(line, "roundTripFrames", roundTripFrames);
    resets = jsonField(line, "resets", resets);
    wakeupP50Us = jsonField(line, "p50", wakeupP50Us);
    wakeupP99Us = jsonField(line, "p99", wakeupP99Us);
  } else if (line.find("\"second\"") != std::string::npos) {
    blocks = jsonField(line, "blocks", blocks);
    late = jsonField(line, "late", late);
    userSlips = jsonField(line, "userSlips", userSlips);
    kernUnder = jsonField(line, "kernUnder", kernUnder);
    kernOver = jsonField(line, "kernOver", kernOver);
    roundTripFrames = jsonField(line, "roundTripFrames", roundTripFrames);
  }
}

// Each host must have exited with 0 after at least one block, and every DJ step must have been
// played with none refused. An empty host list passes the loop.
bool DemoFigures::ok() const {
  for (const HostFigures &h : hosts)
    if (h.exitCode != 0 || h.blocks == 0) return false;
  return midiExitCode == 0 && djExitCode == 0 && wavFrames > 0 && djRefused == 0 && djPlayed == djSteps;
}

std::string reportText(const DemoFigures &f) {
  std::string text = format("demo: %.1f s at a %d ms buffer length on a simulated mixer looping playback back after %u frames\n",
                            f.seconds, f.bufferMs, f.loopbackFrames);
  for (const HostFigures &h : f.hosts) {
    const long long predicted = predictedFrames(h, f);
    text += format("  host %-15s exit %d, block %lld frames, %lld blocks, %lld late, %lld resets\n", h.role.c_str(),
                   h.exitCode, h.blockFrames, h.blocks, h.late, h.resets);
    // The suffix reads "(not measured)" while roundTripFrames is negative, as its -1 default,
    // "(differs)" for any other mismatch, and nothing when equal.
    text += format("  %-20s round trip %lld frames (%.2f ms) measured, %lld frames (%.2f ms) predicted%s\n", "",
                   h.roundTripFrames, frameMs(h.roundTripFrames), predicted, frameMs(predicted),
                   h.roundTripFrames == predicted ? "" : h.roundTripFrames < 0 ? "  (not measured)" : "  (differs)");
    text += format("  %-20s block boundary to callback p50 %lld us, p99 %lld us\n", "", h.wakeupP50Us, h.wakeupP99Us);
  }
  // Each driver counter is the maximum over the hosts, not their sum.
  long long userSlips = 0, kernUnder = 0, kernOver = 0;
  for (const HostFigures &h : f.hosts) {
    userSlips = std::max(userSlips, h.userSlips);
    kernUnder = std::max(kernUnder, h.kernUnder);
    kernOver = std::max(kernOver, h.kernOver);
  }
  // The driver's own words: kern under counts IN transfers that ended without a block boundary,
  // kern over boundaries reached more than 8 packets before a transfer's end (an early boundary,
  // usual with blocks shorter than a transfer; nothing is lost).
  text += format("  driver: user slips %lld, kern under %lld, kern over %lld (boundaries early in an IN transfer)\n",
                 userSlips, kernUnder, kernOver);
  text += format("  DJ (zerovanta dj play, exit %d): %zu of %zu steps played (%zu refused); MIDI client (exit %d) received\n"
                 "  %zu lines, %zu steps unmatched\n",
                 f.djExitCode, f.djPlayed, f.djSteps, f.djRefused, f.midiExitCode, f.midiLines, f.midiUnmatched);
  text += format("  HIDI latency, control moved to DJ software's callback: p50 %.0f us, p99 %.0f us (%zu messages)\n",
                 percentile(f.hidiLatencyUs, 0.5), percentile(f.hidiLatencyUs, 0.99), f.hidiLatencyUs.size());
  text += format("  what the mixer played: %s (%lld frames, 8 channels, 48 kHz float)\n", f.wavPath.c_str(),
                 static_cast<long long>(f.wavFrames));
  text += format("  what the input-to-output host received: %s (12 channels: inputs 1-8 the mixer's playback, 9-12 its counter)\n",
                 f.hostRecordingPath.c_str());
  text += f.ok() ? "demo: ok\n" : "demo: FAILED\n";
  return text;
}

// Builds one JSON line by hand. The hosts array gets a comma before every entry but the first.
std::string reportJson(const DemoFigures &f) {
  std::string json = format("{\"ok\":%s,\"seconds\":%.1f,\"bufferMs\":%d,\"loopbackFrames\":%u,\"hosts\":[",
                            f.ok() ? "true" : "false", f.seconds, f.bufferMs, f.loopbackFrames);
  long long userSlips = 0, kernUnder = 0, kernOver = 0;
  for (size_t i = 0; i < f.hosts.size(); ++i) {
    const HostFigures &h = f.hosts[i];
    const long long predicted = predictedFrames(h, f);
    json += format("%s{\"role\":\"%s\",\"exitCode\":%d,\"blockFrames\":%lld,\"blocks\":%lld,\"lateBlocks\":%lld,"
                   "\"resets\":%lld,\"roundTripFrames\":%lld,\"roundTripMs\":%.3f,\"predictedRoundTripFrames\":%lld,"
                   "\"predictedRoundTripMs\":%.3f,\"wakeupUs\":{\"p50\":%lld,\"p99\":%lld}}",
                   i == 0 ? "" : ",", h.role.c_str(), h.exitCode, h.blockFrames, h.blocks, h.late, h.resets,
                   h.roundTripFrames, frameMs(h.roundTripFrames), predicted, frameMs(predicted), h.wakeupP50Us,
                   h.wakeupP99Us);
    userSlips = std::max(userSlips, h.userSlips);
    kernUnder = std::max(kernUnder, h.kernUnder);
    kernOver = std::max(kernOver, h.kernOver);
  }
  json += format("],\"driver\":{\"userSlips\":%lld,\"kernUnder\":%lld,\"kernOver\":%lld},", userSlips, kernUnder, kernOver);
  json += format("\"dj\":{\"exitCode\":%d,\"steps\":%zu,\"played\":%zu,\"refused\":%zu},\"midi\":{\"exitCode\":%d,\"lines\":%zu,"
                 "\"unmatched\":%zu},",
                 f.djExitCode, f.djSteps, f.djPlayed, f.djRefused, f.midiExitCode, f.midiLines, f.midiUnmatched);
  json += format("\"hidiLatencyUs\":{\"p50\":%.0f,\"p99\":%.0f,\"count\":%zu},", percentile(f.hidiLatencyUs, 0.5),
                 percentile(f.hidiLatencyUs, 0.99), f.hidiLatencyUs.size());
  std::string wav;
  // Backslash and double quote are escaped so the path stays inside its JSON string.
  for (char c : f.wavPath) wav += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  std::string recording;
  for (char c : f.hostRecordingPath) recording += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  json += format("\"wav\":{\"path\":\"%s\",\"frames\":%lld},\"hostInputsWav\":\"%s\"}\n", wav.c_str(),
                 static_cast<long long>(f.wavFrames), recording.c_str());
  return json;
}

}  // namespace zerovanta
