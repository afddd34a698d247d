// Image resources that cannot be drawn: the holder stays empty (and is drawn as nothing) and the
// debug log says which image and why. In a peer process with the log on from its start.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "temp_root.h"

namespace {

TEST(ImageResources, UndecodableAndMissingImagesLeaveEmptyHoldersAndALogLine) {
  zvtest::TempRoot root;
  root.makeDir("c/temp/QuilAsioLog");
  root.writeFile("c/temp/QuilEnableDebugLog.flag", "");
  zvtest::ChildProcess peer(zvtest::siblingProgram("dialog_image_peer"), {});
  ASSERT_EQ(peer.wait(), 0);
  char name[64];
  std::snprintf(name, sizeof name, "c/temp/QuilAsioLog/QuilAsioLogDLL_%06x.log", static_cast<unsigned>(peer.pid()));
  const std::string log = root.readFile(name);
  EXPECT_NE(log.find("Zerovanta: Image resource 990 could not be decoded\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Zerovanta: Image resource 991 could not be decoded\r\n"), std::string::npos);
  EXPECT_NE(log.find("Zerovanta: Image resource 992 not found\r\n"), std::string::npos);
}

}  // namespace
