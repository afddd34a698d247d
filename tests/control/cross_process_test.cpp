// DJ applications in their own processes, on the driver served from this process: control moves
// reach every one of them, packets sent by several at once reach the mixer whole, and a process
// that used the DLL ends without waiting out a fixed pause.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "published_mixer.h"

namespace {

bool exists(const std::string &path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Polls every 2 ms until the path exists; false after timeoutMs, 20 s unless given.
bool waitFor(const std::string &path, int timeoutMs = 20000) {
  for (int waited = 0; waited < timeoutMs; waited += 2) {
    if (exists(path)) return true;
    ::usleep(2000);
  }
  return false;
}

// Every line of the file; a missing file gives an empty list.
std::vector<std::string> lines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// PublishedMixer supplies started, the root, the host and the device whose mixer the tests drive.
class DjProcesses : public testing::Test, public zvtest::PublishedMixer {};

TEST_F(DjProcesses, ThreeApplicationsEachGetEveryControlMoveExactlyOnce) {
  ASSERT_TRUE(started);
  constexpr int kMoves = 200;
  std::vector<std::unique_ptr<zvtest::ChildProcess>> peers;
  for (int i = 0; i < 3; ++i)
    peers.push_back(std::make_unique<zvtest::ChildProcess>(
        zvtest::siblingProgram("control_peer"),
        std::vector<std::string>{"listen", std::to_string(kMoves), root.hostPath("ready" + std::to_string(i)),
                                 root.hostPath("result" + std::to_string(i))}));
  // Moving only after all three ready files exist means every callback is set before the first
  // move.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(waitFor(root.hostPath("ready" + std::to_string(i))));
  auto mixer = host.mixer(device);
  for (int i = 0; i < kMoves; ++i) {
    // Moves 0..99 go to control 8 with values 0..99 and moves 100..199 to control 9; move 150 sets
    // control 9 to 50, heard as b0 09 32.
    ASSERT_TRUE(mixer->moveControl(static_cast<uint8_t>(8 + i / 100), static_cast<uint8_t>(i % 100)));
    if (i % 20 == 19) ::usleep(1000);  // a hand on the faders, not one burst
  }
  std::set<std::string> expected;
  char text[16];
  for (int i = 0; i < kMoves; ++i) {
    std::snprintf(text, sizeof text, "b0 %02x %02x", 8 + i / 100, i % 100);
    expected.insert(text);
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(peers[i]->wait(), 0);
    const auto got = lines(root.hostPath("result" + std::to_string(i)));
    // The 200 expected strings are distinct, so 200 lines whose set matches means each move
    // arrived exactly once; their order is not checked.
    EXPECT_EQ(got.size(), static_cast<size_t>(kMoves)) << "process " << i;
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected) << "process " << i;
  }
}

TEST_F(DjProcesses, PacketsSentByTwoProcessesAtOnceArriveWholeAndEachInItsOrder) {
  ASSERT_TRUE(started);
  constexpr int kNotes = 60;
  std::vector<std::unique_ptr<zvtest::ChildProcess>> peers;
  // Process 0 sends notes 0..59 with velocity 1 and process 1 notes 64..123 with velocity 2, so
  // the velocity tells the sender.
  for (int i = 0; i < 2; ++i)
    peers.push_back(std::make_unique<zvtest::ChildProcess>(
        zvtest::siblingProgram("control_peer"),
        std::vector<std::string>{"send", std::to_string(kNotes), std::to_string(i * 64), std::to_string(i + 1),
                                 root.hostPath("ready" + std::to_string(i)), root.hostPath("go")}));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(waitFor(root.hostPath("ready" + std::to_string(i))));
  std::ofstream(root.hostPath("go")).put('\n');
  for (auto &peer : peers) ASSERT_EQ(peer->wait(), 0);
  std::vector<int> nextNote = {0, 64};
  int total = 0;
  for (const auto &packet : host.mixer(device)->messages().received()) {
    // Only HIDI packets to the device are counted; byte 5 is their MIDI byte count and the
    // three-byte note-ons start at byte 6.
    if (packet.bytes[0] != kCmdHidiToDevice) continue;
    const uint8_t count = packet.bytes[5];
    ASSERT_EQ(count % 3, 0);  // whole messages only
    for (int at = 6; at < 6 + count; at += 3) {
      ASSERT_EQ(packet.bytes[at], 0x90);
      const int mark = packet.bytes[at + 2];
      ASSERT_TRUE(mark == 1 || mark == 2);
      // Each process's notes must come one up from its previous one, even when the two processes'
      // messages interleave in the mixer's packets.
      EXPECT_EQ(packet.bytes[at + 1], nextNote[mark - 1]) << "process " << mark;
      nextNote[mark - 1] = packet.bytes[at + 1] + 1;
      ++total;
    }
  }
  // 120 note-ons in all means none were lost.
  EXPECT_EQ(total, 2 * kNotes);
}

// Another process changes the preferences through the control API (zerovanta-control loads the
// DLL by name); the application's monitor reports them on its next pass.
TEST_F(DjProcesses, SettingsChangedByAnotherProcessReachTheApplicationsCallbacks) {
  ASSERT_TRUE(started);
  // The peer waits for channels in 7, out 1 and records every channel and beat clock report it
  // gets.
  zvtest::ChildProcess app(zvtest::siblingProgram("control_peer"),
                           {"settings", "7", "1", root.hostPath("ready"), root.hostPath("reports")});
  ASSERT_TRUE(waitFor(root.hostPath("ready")));
  // Each setting is changed by a separate zerovanta-control run, the clock first.
  zvtest::ChildProcess clock(zvtest::siblingProgram("zerovanta-control"), {"settings", "set", "beat-clock-send", "1"});
  ASSERT_EQ(clock.wait(), 0);
  zvtest::ChildProcess channel(zvtest::siblingProgram("zerovanta-control"), {"settings", "set", "midi-in", "7"});
  ASSERT_EQ(channel.wait(), 0);
  ASSERT_EQ(app.wait(), 0);
  const auto reports = lines(root.hostPath("reports"));
  // Receive stays 1 while send becomes 1, so the clock report reads clock 1 1.
  EXPECT_NE(std::find(reports.begin(), reports.end(), "clock 1 1"), reports.end()) << testing::PrintToString(reports);
  // The peer stops soon after seeing channels 7 1, so that report being last shows nothing else
  // followed it.
  EXPECT_EQ(reports.back(), "channels 7 1") << testing::PrintToString(reports);
}

TEST(DllUnload, AProcessThatClosedItsHandlesEndsWithoutAFixedSecondsPause) {
  zvtest::TempRoot root;
  zvtest::ChildProcess peer(zvtest::siblingProgram("control_peer"), {"openclose", root.hostPath("closed")});
  ASSERT_TRUE(waitFor(root.hostPath("closed")));
  // Timed from when the closed file appears, written after the handle is closed, to the child's
  // exit.
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_EQ(peer.wait(), 0);
  const auto exitMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed).count();
  EXPECT_LT(exitMs, 500);
}

TEST(StatisticsLog, TheReportHasItsExactFormat) {
  zvtest::TempRoot root;
  root.makeDir("c/temp/QuilAsioLog");
  // The flag file switches the debug log on, and the test creates the log directory first.
  root.writeFile("c/temp/QuilEnableDebugLog.flag", "");
  zvtest::ChildProcess peer(zvtest::siblingProgram("control_peer"), {"stats"});
  ASSERT_EQ(peer.wait(), 0);
  char name[64];
  // The log name ends in the child's pid as six hex digits.
  std::snprintf(name, sizeof name, "c/temp/QuilAsioLog/QuilAsioLogDLL_%06x.log", static_cast<unsigned>(peer.pid()));
  std::string text = root.readFile(name);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  // control_peer fills statistics word i with i except words 9 and 21, so most values here are
  // word indices in hex, e.g. rd urb error reads a for 10; the TOTALS and THIS RUN blocks match
  // because one run was added to zeroed totals.
  const std::string block =
      "\nreads:               0/1/2\nwrites:              3/4/5\nuser slips:          6\n"
      "kern under/over:     7/8\nrd req error:        c000000d\nrd urb error:        a\n"
      "rd uframe error:     b\nrd uframe error idxs:c\nwr req error:        d\nwr urb error:        e\n"
      "wr uframe error:     f\nunused usb rd buf:   16\npending rd frames:   17\npattern mismatches:  20\n"
      "hidi packets:        19\nest. sample rate:    18\ngeneric flags:       204\n";
  const std::string expected = "iteration:           1\n\n(TOTALS)\n" + block + "\n\n(THIS RUN)\n" + block +
                               "\n\n\nuframe samples: 23,24,25,26,27,28,29,30,31,32,"
                               "\nusb rd frames: 34,35,36,37,38,39,40,41,42,43,"
                               "\nusb leftover rd buf: 45,46,47,48,49,50,51,52,53,54,"
                               "\nread req samples: 56,57,58,59,60,61,62,63,64,65,"
                               "\n\n-----------------------\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

}  // namespace
