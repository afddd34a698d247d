// The reg program end to end: it edits the same registry as the API, prints like the Windows
// tool and exits 0 or 1.
#include <shlwapi.h>

#include "child_process.h"
#include "program_run.h"
#include "registry_fixture.h"

namespace {

// Standard error apart: reg prints its errors there.
zvtest::ProgramRun reg(const std::vector<std::string> &args) {
  return zvtest::runProgram(zvtest::siblingProgram("reg"), args, zvtest::StandardError::kApart);
}

const char kKey[] = "HKCU\\SOFTWARE\\Quil\\Zerovanta";

}  // namespace

TEST_F(RegistryTest, RegAddQueryDeleteRoundTrip) {
  zvtest::ProgramRun r = reg({"add", kKey, "/v", "BufferSizeMillisecs", "/t", "REG_DWORD", "/d", "8", "/f"});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.output, "The operation completed successfully.\n");
  ASSERT_EQ(reg({"add", kKey, "/v", "Skin", "/d", "dark", "/f"}).status, 0);
  ASSERT_EQ(reg({"add", kKey, "/v", "Blob", "/t", "REG_BINARY", "/d", "00ff10", "/f"}).status, 0);
  ASSERT_EQ(reg({"add", std::string(kKey) + "\\Sub", "/f"}).status, 0);

  // Written through the tool, read through the API.
  DWORD value = 0, size = sizeof value;
  ASSERT_EQ(SHRegGetValueA(HKEY_CURRENT_USER, "SOFTWARE\\Quil\\Zerovanta", "BufferSizeMillisecs", RRF_RT_DWORD,
                           nullptr, &value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 8u);

  EXPECT_EQ(reg({"query", kKey, "/v", "buffersizemillisecs"}).status, 0) << "names ignore case";
  r = reg({"query", "hkey_current_user\\SOFTWARE\\Quil\\Zerovanta", "/v", "BufferSizeMillisecs"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "\nHKEY_CURRENT_USER\\SOFTWARE\\Quil\\Zerovanta\n"
            "    BufferSizeMillisecs    REG_DWORD    0x8\n\n");

  r = reg({"query", kKey});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "\nHKEY_CURRENT_USER\\SOFTWARE\\Quil\\Zerovanta\n"
            "    BufferSizeMillisecs    REG_DWORD    0x8\n"
            "    Skin    REG_SZ    dark\n"
            "    Blob    REG_BINARY    00FF10\n"
            "\nHKEY_CURRENT_USER\\SOFTWARE\\Quil\\Zerovanta\\Sub\n\n");

  r = reg({"delete", kKey, "/v", "Skin", "/f"});
  EXPECT_EQ(r.status, 0);
  r = reg({"query", kKey, "/v", "Skin"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "ERROR: The system was unable to find the specified registry key or value.\n");

  EXPECT_EQ(reg({"delete", kKey, "/f"}).status, 0) << "the key goes with its subkey";
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Quil\\Zerovanta", &gone), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, RegAsksBeforeOverwritingOrDeletingWithoutForce) {
  ASSERT_EQ(reg({"add", kKey, "/v", "MidiInChannel", "/t", "REG_DWORD", "/d", "0x3", "/f"}).status, 0);
  // Standard input is empty: the question is answered "no".
  zvtest::ProgramRun r = reg({"add", kKey, "/v", "MidiInChannel", "/t", "REG_DWORD", "/d", "4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("Value MidiInChannel exists, overwrite (Yes/No)?"), std::string::npos) << r.output;
  EXPECT_EQ(reg({"delete", kKey}).status, 1);
  EXPECT_NE(reg({"query", kKey, "/v", "MidiInChannel"}).output.find("REG_DWORD    0x3"), std::string::npos);
}

TEST_F(RegistryTest, RegRefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    const char *errorStart;
  } cases[] = {
      {{}, "ERROR: Invalid syntax."},
      {{"frobnicate", kKey}, "ERROR: Invalid syntax."},
      {{"query"}, "ERROR: Invalid syntax."},
      {{"query", kKey, "/v"}, "ERROR: Invalid syntax."},
      {{"add", kKey, "/v", "x", "/t", "REG_WHATEVER", "/f"}, "ERROR: Invalid syntax."},
      {{"add", kKey, "/v", "x", "/t", "REG_DWORD", "/d", "4294967296", "/f"}, "ERROR: Invalid syntax."},
      {{"add", kKey, "/v", "x", "/t", "REG_BINARY", "/d", "abc", "/f"}, "ERROR: Invalid syntax."},
      {{"query", "HKXX\\SOFTWARE"}, "ERROR: Invalid key name."},
      {{"query", "HKLM\\SOFTWARE\\Nobody"}, "ERROR: The system was unable to find"},
      {{"delete", "HKCU", "/f"}, "ERROR: Access is denied."},
  };
  for (const Case &c : cases) {
    zvtest::ProgramRun r = reg(c.args);
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_EQ(r.errors.rfind(c.errorStart, 0), 0u) << r.errors;
  }
  HKEY none = nullptr;
  EXPECT_EQ(RegOpenKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Quil\\Zerovanta", &none), ERROR_FILE_NOT_FOUND)
      << "a refused add writes nothing";
}
