/*
 * Turns the bare percentage the DLL reports into a progress line. position() converts the percent
 * to image bytes and walks the plan's section lengths to find the current section, counting the
 * sections written and skipped before it. line() builds the text and report() decides when to
 * print it. lastPercent_ and lastSection_ carry that decision from one report to the next, and
 * finish() follows the last report to end a terminal bar's line.
 */
#include "firmware_progress.h"

#include <utility>

namespace zerovanta {
namespace {

constexpr unsigned kBarWidth = 30;

}  // namespace

UpdateProgress::UpdateProgress(std::vector<PlannedSection> plan, uint32_t imageSize, bool terminal, std::FILE *out)
    : plan_(std::move(plan)), imageSize_(imageSize), terminal_(terminal), out_(out),
      start_(std::chrono::steady_clock::now()) {}

double UpdateProgress::elapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

UpdateProgress::Position UpdateProgress::position(unsigned percent) const {
  // The DLL truncates its byte count to a percentage, so this is where the update is at least.
  const uint64_t bytes = static_cast<uint64_t>(percent) * imageSize_ / 100;
  Position p{plan_.size(), 0, 0};
  uint64_t end = 0;
  for (size_t i = 0; i < plan_.size(); ++i) {
    end += plan_[i].entry.length;
    // With imageSize 1000, sections of 100 and 900 bytes and 50 percent, bytes is 500. Section 0
    // ends at 100 and is counted; section 1 ends at 1000, past 500, so it is current. At 100
    // percent none is current and every section is counted.
    if (bytes < end && percent < 100) {
      p.section = i;
      break;
    }
    ++(plan_[i].write ? p.written : p.skipped);
  }
  return p;
}

std::string UpdateProgress::line(unsigned percent) const {
  char text[160];
  const unsigned seconds = static_cast<unsigned>(elapsedSeconds());
  std::string sections;
  if (!plan_.empty()) {
    const Position p = position(percent);
    if (p.section < plan_.size())
      sections = std::string(plan_[p.section].write ? "  writing" : "  skipping") + " section " +
                 std::to_string(p.section) + " (0-" + std::to_string(plan_.size() - 1) + ")";
    sections += "  " + std::to_string(p.written) + " written, " + std::to_string(p.skipped) + " skipped";
  }
  if (terminal_) {
    // At 50 percent, 15 of the 30 cells are filled. report clamps percent to 100, so the dot count
    // stays non-negative.
    const unsigned filled = percent * kBarWidth / 100;
    std::snprintf(text, sizeof text, "%3u%% [%s%s]", percent, std::string(filled, '#').c_str(),
                  std::string(kBarWidth - filled, '.').c_str());
  } else {
    std::snprintf(text, sizeof text, "%3u%%", percent);
  }
  char clock[32];
  std::snprintf(clock, sizeof clock, "  %02u:%02u", seconds / 60, seconds % 60);
  return text + sections + clock;
}

void UpdateProgress::report(unsigned percent) {
  if (percent > 100) percent = 100;
  if (terminal_) {
    if (static_cast<int>(percent) == lastPercent_) return;
    std::fprintf(out_, "\r%s\033[K", line(percent).c_str());
    drawn_ = true;
  } else {
    const size_t section = plan_.empty() ? 0 : position(percent).section;
    // The first report always prints. After that a line is printed when the percent enters a new
    // tenth (19 to 20) or the current section changes.
    const bool tenth = lastPercent_ < 0 || percent / 10 != static_cast<unsigned>(lastPercent_) / 10;
    if (!tenth && section == lastSection_) return;
    std::fprintf(out_, "%s\n", line(percent).c_str());
    lastSection_ = section;
  }
  lastPercent_ = static_cast<int>(percent);
  std::fflush(out_);
}

void UpdateProgress::finish() {
  if (terminal_ && drawn_) std::fputc('\n', out_);
  drawn_ = false;
  std::fflush(out_);
}

}  // namespace zerovanta
