// The statistics thread's arithmetic and report, apart from its thread: the process's totals, how
// a sample adds to them, and the exact text written into the debug log.
#pragma once

#include <windows.h>

#include <cstdint>

#include "vorflux/driver_interface.h"

struct StatisticsTotals {
  ULONG words[kStatsWords];
  int32_t iterations;  // never reset: the clearing after 5 samples happens once per process
};

// Counts the sample; on the first sample of a run, or when the count reaches 5, the totals start
// again (the second case with a banner). Then words 0-8 add up, words 9-64 keep their last
// non-zero value, word 65 is OR-ed in.
void uAccumulateStatistics(StatisticsTotals &totals, const ULONG *sample, bool firstSample);

// The report of one sample, as pieces of the debug log (level 2).
void uWriteStatisticsReport(const StatisticsTotals &totals, const ULONG *sample);
