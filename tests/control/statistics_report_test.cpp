// The statistics thread's totals: what adds up, what keeps its last value, when they start again.
#include <gtest/gtest.h>

#include "diagnostics/statistics_report.h"

namespace {

TEST(StatisticsTotals, CountersAddLastValuesStayAndFlagsCollect) {
  StatisticsTotals totals = {};
  ULONG sample[kStatsWords] = {};
  sample[0] = 10;
  sample[9] = 0xC0000001;
  sample[65] = 0x1;
  uAccumulateStatistics(totals, sample, true);
  sample[0] = 5;
  sample[9] = 0;  // no new error: the last one stays
  sample[65] = 0x4;
  uAccumulateStatistics(totals, sample, false);
  EXPECT_EQ(totals.words[0], 15u);
  EXPECT_EQ(totals.words[9], 0xC0000001u);
  EXPECT_EQ(totals.words[65], 0x5u);
  EXPECT_EQ(totals.iterations, 2);
}

TEST(StatisticsTotals, TheFifthSampleAndEachFirstSampleStartThemAgain) {
  StatisticsTotals totals = {};
  ULONG sample[kStatsWords] = {};
  sample[3] = 1;
  for (int i = 0; i < 4; ++i) uAccumulateStatistics(totals, sample, i == 0);
  EXPECT_EQ(totals.words[3], 4u);
  uAccumulateStatistics(totals, sample, false);  // the fifth
  EXPECT_EQ(totals.words[3], 1u);
  uAccumulateStatistics(totals, sample, false);
  uAccumulateStatistics(totals, sample, true);  // a new start
  EXPECT_EQ(totals.words[3], 1u);
  EXPECT_EQ(totals.iterations, 7);
}

}  // namespace
