// zerovanta's control commands (zerovanta-control), a program that loads the DLL by name and uses
// only its exports, each run in a fresh root with its own simulated mixer; and its dj commands,
// which play a DJ on the mixer of the vorfluxd daemon while DJ applications in other processes
// listen.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "daemon_fixture.h"
#include "temp_root.h"

namespace {

using zvtest::ProgramRun;

// Runs zerovanta-control from beside the test binary; its exit status reads 0 for done, 1 for a
// refused script and 2 for a rejected command.
ProgramRun run(const std::string &arguments) { return zvtest::runSiblingProgram("zerovanta-control", arguments); }

TEST(ControlCli, SettingsPersistForTheUserAndReadBack) {
  zvtest::TempRoot root;
  EXPECT_EQ(run("settings set midi-out 9").status, 0);
  const ProgramRun got = run("settings get");
  EXPECT_EQ(got.status, 0);
  EXPECT_NE(got.output.find("midi-out 9\n"), std::string::npos) << got.output;
  // buffer-ms was never set here, so settings get also lists settings still at their starting
  // value.
  EXPECT_NE(got.output.find("buffer-ms 8\n"), std::string::npos) << got.output;
  EXPECT_EQ(run("settings set tempo 3").status, 2);
}

TEST(ControlCli, ControlsPrintsTheMixersWholeReportDecoded) {
  zvtest::TempRoot root;
  const ProgramRun got = run("controls");
  EXPECT_EQ(got.status, 0) << got.output;
  EXPECT_NE(got.output.find("cc 12 64"), std::string::npos) << got.output;  // the crossfader
  EXPECT_NE(got.output.find("note off 48 0"), std::string::npos) << got.output;
  EXPECT_NE(got.output.find("sysex 17 52 00"), std::string::npos) << got.output;
  // A sysex with no bytes and a control change value of 128, past the 7-bit MIDI data range, both
  // give status 2.
  EXPECT_EQ(run("midi send sysex").status, 2);
  EXPECT_EQ(run("midi send cc 8 128").status, 2);
}

TEST(DjCli, PlaysAScriptOnAMixerOfItsOwnWhenNoDaemonRunsAndRefusesABadOne) {
  zvtest::TempRoot root;
  // Each line is a time in ms, an action and its numbers; the # line is skipped, so three steps
  // count, two of them sharing time 5.
  root.writeFile("set.dj", "# two hands\n0 move 12 0\n5 press 52\n5 release 52\n");
  root.writeFile("bad.dj", "0 move 12 0\n10 press 52\n5 release 52\n");  // time goes back
  const ProgramRun played = run("dj play " + root.hostPath("set.dj"));
  EXPECT_EQ(played.status, 0) << played.output;
  EXPECT_EQ(played.output, "played 3 steps, 0 refused\n");
  const ProgramRun bad = run("dj play " + root.hostPath("bad.dj"));
  EXPECT_EQ(bad.status, 1);
  // A step earlier than the one before it refuses the script with status 1, and the message names
  // its line in the file, here 3.
  EXPECT_NE(bad.output.find("line 3: 5 release 52"), std::string::npos) << bad.output;
  EXPECT_EQ(run("dj play").status, 2);
  const ProgramRun leds = run("dj leds");
  EXPECT_EQ(leds.status, 0);
  // Nothing lit channel 1's cue, so note 48 reads off on the program's own mixer.
  EXPECT_NE(leds.output.find("Channel 1 cue  note  48  off\n"), std::string::npos) << leds.output;
}

// SetUp stops each test at once when DaemonFixture reports no running vorfluxd daemon.
class DjDaemon : public testing::Test, public zvtest::DaemonFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(running()); }
};

// A fast DJ: taps (press, release 4 ms later) between two faders moving, a step every 4 ms.
TEST_F(DjDaemon, AScriptPlayedOnTheDaemonsMixerReachesAnApplicationExactlyAndInOrder) {
  std::string script;
  std::vector<std::string> expected;
  char line[64];
  // Round i writes four steps 4 ms apart from i*16 ms, 160 in all, and the packets heard for them;
  // i = 9 gives press 57 at 144, release at 148, move 8 to 9 and move 12 to 118, heard as 90 39
  // 7f, 80 39 00, b0 08 09 and b0 0c 76.
  for (int i = 0; i < 40; ++i) {
    const int note = 48 + i % 8, at = i * 16;
    std::snprintf(line, sizeof line, "%d press %d\n%d release %d\n%d move 8 %d\n%d move 12 %d\n", at, note, at + 4,
                  note, at + 8, i, at + 12, 127 - i);
    script += line;
    for (const char *format : {"90 %02x 7f", "80 %02x 00"}) {
      std::snprintf(line, sizeof line, format, note);
      expected.push_back(line);
    }
    std::snprintf(line, sizeof line, "b0 08 %02x", i);
    expected.push_back(line);
    std::snprintf(line, sizeof line, "b0 0c %02x", 127 - i);
    expected.push_back(line);
  }
  root.writeFile("session.dj", script);
  zvtest::ChildProcess app(zvtest::siblingProgram("control_peer"),
                           {"listen", std::to_string(expected.size()), root.hostPath("ready"), root.hostPath("heard")});
  // Playing only once the ready file exists means the peer's callback is set before the first
  // step.
  ASSERT_TRUE(zvtest::waitUntil([&] { return zvtest::fileExists(root.hostPath("ready")); }));
  const ProgramRun played = run("dj play " + root.hostPath("session.dj"));
  EXPECT_EQ(played.status, 0) << played.output;
  EXPECT_EQ(played.output, "played 160 steps, 0 refused\n");
  ASSERT_EQ(app.wait(), 0);
  // Comparing ordered lists catches a lost, extra, reordered or changed packet.
  EXPECT_EQ(zvtest::fileLines(root.hostPath("heard")), expected);
}

TEST_F(DjDaemon, LedsAndSentShowWhatAnApplicationSentTheDaemonsMixer) {
  // The peer sends note-ons 49 and 50 at velocity 100 once the go file appears.
  zvtest::ChildProcess app(zvtest::siblingProgram("control_peer"),
                           {"send", "2", "49", "100", root.hostPath("ready"), root.hostPath("go")});
  ASSERT_TRUE(zvtest::waitUntil([&] { return zvtest::fileExists(root.hostPath("ready")); }));
  std::ofstream(root.hostPath("go")).put('\n');
  ASSERT_EQ(app.wait(), 0);
  const ProgramRun leds = run("dj leds");
  EXPECT_EQ(leds.status, 0);
  // Note 48 was never sent, so it stays off while 49 and 50 show velocity 100.
  EXPECT_NE(leds.output.find("Channel 1 cue  note  48  off\n"), std::string::npos) << leds.output;
  EXPECT_NE(leds.output.find("Channel 2 cue  note  49  lit 100\n"), std::string::npos) << leds.output;
  EXPECT_NE(leds.output.find("Channel 3 cue  note  50  lit 100\n"), std::string::npos) << leds.output;
  const ProgramRun sent = run("dj sent");
  EXPECT_EQ(sent.status, 0);
  EXPECT_EQ(sent.output, "note on 49 100\nnote on 50 100\n");
  // The daemon's own command line reads a script file and plays it the same way.
  root.writeFile("light.dj", "0 press 55\n");
  // vorfluxd exits 0 after playing the script and 1 when the script file is missing.
  EXPECT_EQ(vorfluxd({"dj", "play", root.hostPath("light.dj")}), 0);
  EXPECT_EQ(vorfluxd({"dj", "play", root.hostPath("none.dj")}), 1);
}

}  // namespace
