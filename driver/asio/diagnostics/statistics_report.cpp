/*
 * Keeps running totals of the statistics words sampled from the driver and writes them as text to
 * the debug log at level 2. uAccumulateStatistics folds each sample into the totals.
 * uWriteStatisticsReport then prints the totals and the latest sample as two blocks, followed by
 * four history rows taken from the sample alone.
 */
#include "diagnostics/statistics_report.h"

#include <cstring>

#include "diagnostics/debug_log.h"

namespace {

constexpr int kClearAfterSamples = 5;

// Prints words 0 to 21. The labels pattern mismatches, hidi packets and est. sample rate take
// words 20, 19 and 18, in that order.
void writeBlock(const char *heading, const ULONG *w) {
  uDebugLogPiece(2,
                 "%s\nreads:               %d/%d/%d\nwrites:              %d/%d/%d\nuser slips:          %d\n"
                 "kern under/over:     %d/%d\nrd req error:        %x\nrd urb error:        %x\n"
                 "rd uframe error:     %x\nrd uframe error idxs:%x\nwr req error:        %x\n"
                 "wr urb error:        %x\nwr uframe error:     %x\nunused usb rd buf:   %d\n"
                 "pending rd frames:   %d\npattern mismatches:  %d\nhidi packets:        %d\n"
                 "est. sample rate:    %d\ngeneric flags:       %x\n",
                 heading, static_cast<int>(w[0]), static_cast<int>(w[1]), static_cast<int>(w[2]), static_cast<int>(w[3]),
                 static_cast<int>(w[4]), static_cast<int>(w[5]), static_cast<int>(w[6]), static_cast<int>(w[7]),
                 static_cast<int>(w[8]), static_cast<unsigned>(w[9]), static_cast<unsigned>(w[10]),
                 static_cast<unsigned>(w[11]), static_cast<unsigned>(w[12]), static_cast<unsigned>(w[13]),
                 static_cast<unsigned>(w[14]), static_cast<unsigned>(w[15]), static_cast<int>(w[16]),
                 static_cast<int>(w[17]), static_cast<int>(w[20]), static_cast<int>(w[19]), static_cast<int>(w[18]),
                 static_cast<unsigned>(w[21]));
}

void writeHistory(const char *label, const ULONG *sample, uint32_t first) {
  uDebugLogPiece(2, "%s", label);
  for (uint32_t i = 0; i < kStatsHistoryLength; ++i) uDebugLogPiece(2, "%d,", static_cast<int>(sample[first + i]));
}

}  // namespace

void uAccumulateStatistics(StatisticsTotals &totals, const ULONG *sample, bool firstSample) {
  ++totals.iterations;
  // Totals restart on the first sample and again when the count reaches 5, so the fifth sample
  // then stands alone. iterations itself is not reset here.
  if (firstSample || totals.iterations == kClearAfterSamples) {
    std::memset(totals.words, 0, sizeof totals.words);
    if (!firstSample) uDebugLogPiece(2, "\n\n\n****CLEARING STATS AFTER FIRST 5 SECONDS****\n\n\n");
  }
  // Words 0 to 8 are summed, words 9 to 64 keep their latest nonzero value, and word 65 gathers
  // every bit set in any sample.
  for (uint32_t i = 0; i <= 8; ++i) totals.words[i] += sample[i];
  for (uint32_t i = 9; i <= 64; ++i)
    if (sample[i] != 0) totals.words[i] = sample[i];
  totals.words[65] |= sample[65];
}

void uWriteStatisticsReport(const StatisticsTotals &totals, const ULONG *sample) {
  uDebugLogPiece(2, "iteration:           %d\n\n", static_cast<int>(totals.iterations));
  writeBlock("(TOTALS)\n", totals.words);
  uDebugLogPiece(2, "\n\n");
  writeBlock("(THIS RUN)\n", sample);
  uDebugLogPiece(2, "\n\n");
  writeHistory("\nuframe samples: ", sample, StatsWord::uframeSamples);
  writeHistory("\nusb rd frames: ", sample, StatsWord::usbRdFrames);
  writeHistory("\nusb leftover rd buf: ", sample, StatsWord::leftoverRdBuf);
  writeHistory("\nread req samples: ", sample, StatsWord::readReqSamples);
  uDebugLogPiece(2, "\n\n-----------------------\n");
}
