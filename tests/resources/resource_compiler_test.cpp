// The resource compiler refuses input it cannot read, naming the file and the reason, instead of
// compiling something else into a module.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "program_run.h"
#include "temp_root.h"

namespace {

zvtest::ProgramRun compile(const std::string &type, const std::string &file, const std::string &output) {
  return zvtest::runProgram(ZV_RESOURCE_COMPILER, {output, type, "1", file});
}

TEST(ResourceCompiler, RefusesWhatItCannotReadAndSaysWhy) {
  zvtest::TempRoot root;
  // One icon image of 255 bytes said to start at byte 22 of a 22-byte file.
  const std::string shortIcon("\0\0\1\0\1\0\20\20\0\0\1\0\40\0\377\0\0\0\26\0\0\0", 22);
  struct Case {
    const char *type;
    std::string content;
    bool exists;
    const char *says;
  } cases[] = {
      {"ICON", "not an icon", true, "not an icon file"},
      {"ICON", shortIcon, true, "outside the file"},
      {"VERSION", "1 VERSIONINFO\nBEGIN\n VALUE \"Name\", \"open\nEND\n", true, "unterminated string"},
      {"VERSION", "1 VERSIONINFO\nFILEMAGIC 3\nBEGIN\nEND\n", true, "unknown statement FILEMAGIC"},
      {"VERSION", "1 VERSIONINFO\nBEGIN\n VALUE \"Translation\", 0x409,\nEND\n", true, "expected a number"},
      {"PNG", "", false, "cannot read"},
  };
  for (const Case &c : cases) {
    const std::string file = root.hostPath("input");
    std::remove(file.c_str());
    if (c.exists) {
      std::ofstream out(file, std::ios::binary);
      out.write(c.content.data(), static_cast<std::streamsize>(c.content.size()));
    }
    const std::string output = root.hostPath("out.cpp");
    const zvtest::ProgramRun run = compile(c.type, file, output);
    EXPECT_EQ(run.status, 1) << c.says;
    EXPECT_NE(run.output.find(file), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_FALSE(std::ifstream(output).good()) << "nothing written for " << c.says;
  }
}

}  // namespace
