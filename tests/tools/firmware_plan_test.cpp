// The firmware command's view of an update: which sections the DLL will write, and where the
// percentages it reports fall among them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware_plan.h"
#include "firmware_progress.h"

namespace {

using zerovanta::PlannedSection;

std::vector<FirmwareSectionEntry> table(std::vector<uint32_t> checksums) {
  std::vector<FirmwareSectionEntry> out;
  for (size_t i = 0; i < checksums.size(); ++i)
    out.push_back({static_cast<uint32_t>(0x4000 + 0x10000 * i), 1000, checksums[i]});
  return out;
}

std::vector<bool> writes(const std::vector<PlannedSection> &plan) {
  std::vector<bool> out;
  for (const auto &p : plan) out.push_back(p.write);
  return out;
}

TEST(FirmwarePlan, FollowsTheUpdatesRuleForWhichSectionsItWrites) {
  struct Case {
    const char *name;
    std::vector<uint32_t> mixer;
    bool bootLoader;
    std::vector<bool> expected;
  };
  const std::vector<uint32_t> image = {10, 11, 12, 13};
  const Case cases[] = {
      {"same tables: only the table", {10, 11, 12, 13}, false, {true, false, false, false}},
      {"one section differs", {99, 11, 55, 13}, false, {true, false, true, false}},
      {"the mixer's table is shorter", {10, 11}, false, {true, false, true, true}},
      {"mixer in its boot loader: everything", {10, 11, 12, 13}, true, {true, true, true, true}},
      {"no table read", {}, false, {true, true, true, true}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writes(zerovanta::planFirmwareUpdate(table(image), table(c.mixer), c.bootLoader)), c.expected);
  }
}

TEST(FirmwareProgressDisplay, PlacesPercentagesOnTheSectionsAndDrawsTheBar) {
  // Image of 64 + 4 × 1000 bytes; section 1 is skipped, so 1000 bytes count at once after the table.
  const auto plan = zerovanta::planFirmwareUpdate(table({10, 11, 12, 13}), table({0, 11, 0, 0}), false);
  zerovanta::UpdateProgress plain(plan, 4064, false, stdout);
  struct Case {
    unsigned percent;
    const char *expected;
  };
  const Case cases[] = {
      {0, "  0%  writing section 0 (0-3)  0 written, 0 skipped"},
      {25, " 25%  skipping section 1 (0-3)  1 written, 0 skipped"},  // 1016 bytes: inside section 1
      {50, " 50%  writing section 2 (0-3)  1 written, 1 skipped"},
      {90, " 90%  writing section 3 (0-3)  2 written, 1 skipped"},
      {100, "100%  3 written, 1 skipped"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(plain.line(c.percent).substr(0, std::string(c.expected).size()), c.expected);
  }
  zerovanta::UpdateProgress terminal({}, 4064, true, stdout);
  EXPECT_EQ(terminal.line(50), " 50% [###############...............]  00:00") << "without a plan: percent and time";
}

}  // namespace
