// The streaming thread's priority negotiation, one peer process per case, read back from the
// peer's debug log: the I/O controls it sent (the wrapper traces each one), the passes it restarted,
// and the thread's priority at the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_root.h"

namespace {

using Lines = std::vector<std::string>;

class PriorityNegotiation : public ::testing::Test {
 protected:
  PriorityNegotiation() {
    root.writeFile("c/temp/QuilEnableDebugLog.flag", "");
    root.makeDir("c/temp/QuilAsioLog");
  }
  // The peer's log lines from "peer: begin" to "peer: end ..." (both included), without the prefix.
  Lines run(const std::string &scenario) {
    zvtest::ChildProcess child(zvtest::siblingProgram("priority_negotiation_peer"), {scenario});
    EXPECT_EQ(child.wait(), 0) << scenario;
    char name[64];
    std::snprintf(name, sizeof name, "c/temp/QuilAsioLog/QuilAsioLogDLL_%06x.log", static_cast<unsigned>(child.pid()));
    std::istringstream text(root.readFile(name));
    Lines lines;
    bool inside = false;
    for (std::string line; std::getline(text, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string prefix = "Zerovanta: ";
      if (line.compare(0, prefix.size(), prefix) == 0) line = line.substr(prefix.size());
      if (line == "peer: begin") inside = true;
      if (inside) lines.push_back(line);
      if (line.rfind("peer: end", 0) == 0) inside = false;
    }
    return lines;
  }
  zvtest::TempRoot root;
};

const std::string kInvoke = "Negotiating elevated priority: about to invoke ioctl";
const std::string kControl = "UnknownIoCtl";  // the wrapper's trace of either priority I/O control
const std::string kRestart = "Negotiating elevated priority: needs loop restart";

Lines repeated(const Lines &block, int times) {
  Lines out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), block.begin(), block.end());
  return out;
}

Lines operator+(Lines a, const Lines &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The driver's search moves on in the first two passes (at normal priority it first rests on the
// base priority, then the time-critical pass moves it to the priority byte): each reply with
// advanced = 1 restarts the count at pass 1, and 19 passes follow the second restart, the last one
// committing; the thread ends time-critical, and registers.
TEST_F(PriorityNegotiation, EachAdvancedReplyRestartsTheCountAndTheLastPassCommits) {
  const Lines expected = Lines{"peer: begin"} + repeated({kInvoke, kControl, kRestart}, 2) +
                         repeated({kInvoke, kControl}, 19) +
                         Lines{"Negotiating elevated priority: successfully found _KTHREAD.Priority at offset: 0xc3",
                               kControl, "peer: end, priority 15, ready 1"};
  EXPECT_EQ(run("fresh"), expected);
}

// With the offset committed on the device, the thread only registers: one I/O control, and its
// priority stays as it was.
TEST_F(PriorityNegotiation, WithTheOffsetCommittedOnlyTheRegistrationIsSent) {
  EXPECT_EQ(run("committed"), (Lines{"peer: begin", kControl, "peer: end, priority 1, ready 1"}));
}

// A refused first pass (four attempts through the wrapper) ends the negotiation: no registration,
// and the thread keeps the normal priority that pass set.
TEST_F(PriorityNegotiation, AFailingFirstPassLeavesTheThreadAtNormalPriorityUnregistered) {
  const Lines expected = Lines{"peer: begin", kInvoke} +
                         repeated({kControl, "IOCTL 0x220000 (unknown) failed, last error 0x1"}, 4) +
                         Lines{"Negotiating elevated priority: failed, giving up",
                               "Bad result from negotiate thread priority IOCTL", "peer: end, priority 0, ready 0"};
  EXPECT_EQ(run("refused"), expected);
}

}  // namespace
