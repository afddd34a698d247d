// The device wrapper's and the application object's log lines, exactly and in order, from a fresh
// process per scenario with the debug log on. No mixer is attached here: every open finds no
// interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_root.h"

namespace {

using Lines = std::vector<std::string>;

const Lines kLoad = {
    "Creating critical section",
    "[gdiplus] startup 1 version=1 debugCallback=0 suppressBackgroundThread=1 suppressExternalCodecs=0",
    "[gdiplus] hook 2",
};
const Lines kUnload = {
    "Deleting critical section", "Before shut down GDI plus", "[gdiplus] unhook 2",
    "[gdiplus] shutdown 1",      "After shut down GDI plus",
};
const Lines kOpenRegistered = {
    "uQuilAudioOpen()",
    "Creating device wrapper",
    "OpenUsbDevice -- no more items",
    "Begin ASIO event notification thread",
};
const Lines kCreateUnregistered = {"Creating device wrapper", "OpenUsbDevice -- no more items"};

Lines operator+(Lines a, const Lines &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// True when expected appears in lines in its order, other lines between. Used where the status
// monitor's passes (which log their own attempts to reach the absent mixer) run in between.
bool inOrder(const Lines &lines, const Lines &expected) {
  size_t next = 0;
  for (const std::string &line : lines)
    if (next < expected.size() && line == expected[next]) ++next;
  return next == expected.size();
}

Lines repeated(const Lines &block, int times) {
  Lines out;
  for (int i = 0; i < times; ++i) out = out + block;
  return out;
}

// One failing I/O control on a wrapper that may not re-open: four short-circuited attempts.
Lines failsWithoutReopen(const std::string &trace, const std::string &codeAndName) {
  return repeated({trace, "Short-circuited failure of IOCTL due to INVALID_HANDLE_VALUE",
                   "IOCTL " + codeAndName + " failed, last error 0x6"},
                  4);
}

class WrapperLogTest : public ::testing::Test {
 protected:
  WrapperLogTest() {
    root.writeFile("c/temp/QuilEnableDebugLog.flag", "");
    root.makeDir("c/temp/QuilAsioLog");
  }

  // The log of a peer run, one entry per line without the prefix; "!" marks a line without it.
  Lines run(const std::string &scenario) {
    zvtest::ChildProcess child(zvtest::siblingProgram("wrapper_log_peer"), {scenario});
    EXPECT_EQ(child.wait(), 0) << scenario;
    char name[64];
    std::snprintf(name, sizeof name, "c/temp/QuilAsioLog/QuilAsioLogDLL_%06x.log", static_cast<unsigned>(child.pid()));
    std::istringstream text(root.readFile(name));
    Lines lines;
    const std::string prefix = "Zerovanta: ";
    for (std::string line; std::getline(text, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : "!" + line);
    }
    return lines;
  }

  zvtest::TempRoot root;
};

TEST_F(WrapperLogTest, LoadAndUnloadCreateTheTableLockAndRunGdiplusHookedBetweenStartAndShutdown) {
  EXPECT_EQ(run("load"), (kLoad + kUnload));
}

TEST_F(WrapperLogTest, FirstRegistrationStartsTheMonitorAndDeletingTheLastEndsIt) {
  const Lines log = run("open-close");
  EXPECT_TRUE(inOrder(log, kLoad + kOpenRegistered +
                               Lines{"Deleting device wrapper", "End ASIO event notification thread"} + kUnload))
      << testing::PrintToString(log);
}

TEST_F(WrapperLogTest, MonitorEndsAtUnloadBeforeTheTableLockGoes) {
  const Lines log = run("exit-with-open-wrapper");
  EXPECT_TRUE(inOrder(log, kLoad + kOpenRegistered + Lines{"End ASIO event notification thread"} + kUnload))
      << testing::PrintToString(log);
}

TEST_F(WrapperLogTest, NullWrapperIsRefusedQuietlyExceptForTheIoControl) {
  EXPECT_EQ(run("null-wrapper"), (kLoad + Lines{"No handle in wrapped device IOCTL", "Deleting device wrapper"} + kUnload));
}

TEST_F(WrapperLogTest, InvalidHandleWithNoReopenFailsFourAttemptsOpeningNothing) {
  EXPECT_EQ(run("no-reopen"), (kLoad + kCreateUnregistered +
                                  failsWithoutReopen("kIoCtlGetAsioInfo", "0x220014 (get asio info)") +
                                  Lines{"Deleting device wrapper"} + kUnload));
}

TEST_F(WrapperLogTest, InvalidHandleTriesToReopenOnEveryAttempt) {
  Lines attempt = {"kIoCtlGetAsioInfo", "Short-circuited failure of IOCTL due to INVALID_HANDLE_VALUE",
                   "Device handle became invalid; trying to re-open.", "OpenUsbDevice -- no more items",
                   "Failed to re-create device handle; pausing"};
  EXPECT_EQ(run("reopen-each-attempt"),
            (kLoad + kCreateUnregistered + repeated(attempt, 4) + Lines{"Deleting device wrapper"} + kUnload));
}

TEST_F(WrapperLogTest, DeletedWrapperSendsNothing) {
  const Lines log = run("deleted-wrapper");
  EXPECT_TRUE(inOrder(log, kLoad + kOpenRegistered +
                               Lines{"Deleting device wrapper", "End ASIO event notification thread", "[peer] deleted"} +
                               kUnload))
      << testing::PrintToString(log);
  // The monitor has ended: whatever follows the deletion is the deleted wrapper's, and it sends
  // (and so traces) nothing.
  const auto deleted = std::find(log.begin(), log.end(), "[peer] deleted");
  ASSERT_NE(deleted, log.end());
  EXPECT_EQ(Lines(deleted + 1, log.end()), kUnload);
}

TEST_F(WrapperLogTest, EachCodeIsTracedByNameAndReportedByShortName) {
  EXPECT_EQ(run("trace-names"),
            (kLoad + kCreateUnregistered + failsWithoutReopen("SET 72", "0x220010 (message)") +
                failsWithoutReopen("GET 9", "0x220010 (message)") +
                failsWithoutReopen("kIoCtlGetClientId", "0x220004 (get client id)") +
                failsWithoutReopen("kIoCtlInitBuffers", "0x220008 (init buffers)") +
                failsWithoutReopen("kIoCtlDisposeOfBuffers", "0x22001c (dispose of buffers)") +
                failsWithoutReopen("UnknownIoCtl", "0x220020 (unknown)") + Lines{"Deleting device wrapper"} +
                kUnload));
}

}  // namespace
