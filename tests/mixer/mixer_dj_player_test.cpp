// The scripted DJ: parsing scripts, and playing one onto the mixer's surface in time.
#include <gtest/gtest.h>

#include <chrono>

#include "mixer_test_host.h"
#include "sim/dj_player.h"

namespace {

using mixertest::MixerFixture;

TEST(DjScript, ParsesStepsAndRefusesWhatIsNotAStep) {
  std::vector<sim::DjStep> steps;
  std::string error;
  ASSERT_TRUE(sim::parseDjScript("# warm up\n0 move 8 100\n\n10 press 48\n10 release 48\n", &steps, &error)) << error;
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].action, sim::DjStep::Action::move);
  EXPECT_EQ(steps[0].number, 8);
  EXPECT_EQ(steps[0].value, 100);
  EXPECT_EQ(steps[1].atMs, 10u);
  EXPECT_EQ(steps[2].action, sim::DjStep::Action::release);
  const char *bad[] = {"0 move 8", "0 move 8 128", "0 spin 8 1", "x move 8 1", "5 press 48\n4 press 49", "0 press 48 1",
                       "0 move -1 3"};
  for (const char *script : bad) {
    steps.clear();
    error.clear();
    EXPECT_FALSE(sim::parseDjScript(script, &steps, &error)) << script;
    EXPECT_FALSE(error.empty()) << script;
  }
}

TEST_F(MixerFixture, APlayedScriptMovesTheSurfaceInTimeAndReportsEachStep) {
  std::vector<sim::DjStep> steps;
  std::string error;
  ASSERT_TRUE(sim::parseDjScript("0 move 8 10\n20 move 8 90\n20 press 52\n40 move 99 1\n", &steps, &error));
  sim::DjPlayer player(mixer, steps);
  const auto start = std::chrono::steady_clock::now();
  player.start();
  player.wait();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  EXPECT_EQ(player.played(), 4u);
  EXPECT_EQ(player.refused(), 1u);  // cc 99 is no control of the mixer
  EXPECT_EQ(mixer.surface().value(8), 90);
  EXPECT_EQ(mixer.surface().buttonDown(52), true);
  EXPECT_EQ(drain().size(), 3u);  // one HIDI packet per accepted step
}

}  // namespace
