// A DJ application process for the control tests, on the DLL's control API. Its modes:
//   listen <moves> <readyFile> <resultFile>
//       opens a handle, sets a HIDI callback, writes readyFile, waits (at most 20 s) until <moves>
//       packets arrived, writes one line per packet ("b0 08 05") to resultFile, closes; exit 0
//   send <count> <firstNote> <mark> <readyFile> <goFile>
//       opens, writes readyFile, waits for goFile, sends <count> notes from firstNote up (velocity
//       = this process's mark), flushes, closes; exit 0 when every send returned 0
//   openclose <stampFile>
//       opens and closes a handle, writes stampFile, and returns from main
//   settings <in> <out> <readyFile> <resultFile>
//       opens, sets MIDI channel and beat clock callbacks, writes readyFile, waits (at most 20 s)
//       until the channels {in, out} are reported, writes every report ("channels 7 8",
//       "clock 1 0") to resultFile, closes; exit 0 when they were reported
//   follow <dir>
//       opens, sets port status and HIDI callbacks, writes <dir>/ready, and reports every call
//       ("port 1 0", "hidi b0 0c 05") to <dir>/report as it comes; when <dir>/send appears it
//       sends note 60 with velocity 1, flushes and reports "sent <result>"; ends when <dir>/done
//       appears (at most 60 s), closes; exit 0
//   stats
//       writes two statistics reports of fixed samples into the debug log
//   stamp <packets> <readyFile> <resultFile>
//       (benchmark) records CLOCK_MONOTONIC nanoseconds at each HIDI callback's entry with the
//       packet's sequence number (bytes 2 and 3, 7 bits each); writes "seq ns" lines at the end
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/control_api.h"
#include "diagnostics/debug_log.h"
#include "diagnostics/statistics_report.h"
#include "marker_file.h"

namespace {

constexpr int kMaxPackets = 4096;
constexpr int kMaxStamps = 1 << 15;
unsigned char gPackets[kMaxPackets][kHidiPacketBytes];
std::atomic<int> gReceived{0};

void onHidi(unsigned char *slot) {
  const int n = gReceived.load();
  if (n < kMaxPackets) std::copy(slot, slot + kHidiPacketBytes, gPackets[n]);
  gReceived.store(n + 1);
}

using zvtest::fileExists;
using zvtest::touchFile;

int listen(int moves, const std::string &readyFile, const std::string &resultFile) {
  void *handle = QZ17_open();
  if (handle == nullptr) return 2;
  QZ17_set_hidimsg_callback(handle, onHidi);
  if (!touchFile(readyFile)) return 3;
  for (int waited = 0; gReceived.load() < moves && waited < 20000; waited += 2) Sleep(2);
  Sleep(50);  // anything more than expected would show now
  QZ17_close(handle);
  std::FILE *out = std::fopen(resultFile.c_str(), "w");
  if (out == nullptr) return 4;
  for (int i = 0; i < gReceived.load() && i < kMaxPackets; ++i) {
    for (int b = 1; b <= gPackets[i][0]; ++b) std::fprintf(out, b == 1 ? "%02x" : " %02x", gPackets[i][b]);
    std::fprintf(out, "\n");
  }
  std::fclose(out);
  return 0;
}

int send(int count, int firstNote, int mark, const std::string &readyFile, const std::string &goFile) {
  void *handle = QZ17_open();
  if (handle == nullptr) return 2;
  if (!touchFile(readyFile)) return 3;
  for (int waited = 0; !fileExists(goFile) && waited < 20000; waited += 1) Sleep(1);
  int failures = 0;
  for (int i = 0; i < count; ++i) failures += QZ17_send_note_on(handle, firstNote + i, mark) != 0;
  failures += QZ17_flush_hidi_queue(handle) != 0;
  QZ17_close(handle);
  return failures == 0 ? 0 : 5;
}

std::FILE *gFollowReport = nullptr;

void reportLine(const std::string &line) {
  std::fprintf(gFollowReport, "%s\n", line.c_str());
  std::fflush(gFollowReport);
}
void onFollowPorts(UsbPortStatus *s) {
  reportLine("port " + std::to_string(s->port) + " " + std::to_string(s->otherPort));
}
void onFollowHidi(unsigned char *slot) {
  std::string line = "hidi";
  char hex[4];
  for (uint32_t b = 1; b <= slot[0] && b <= kHidiMaxMidiBytes; ++b) {
    std::snprintf(hex, sizeof hex, " %02x", slot[b]);
    line += hex;
  }
  reportLine(line);
}

int follow(const std::string &dir) {
  gFollowReport = std::fopen((dir + "/report").c_str(), "w");
  if (gFollowReport == nullptr) return 4;
  void *handle = QZ17_open();
  if (handle == nullptr) return 2;
  QZ17_set_usb_port_status_callback(handle, onFollowPorts);
  QZ17_set_hidimsg_callback(handle, onFollowHidi);
  if (!touchFile(dir + "/ready")) return 3;
  bool sent = false;
  for (int waited = 0; !fileExists(dir + "/done") && waited < 60000; waited += 2) {
    if (!sent && fileExists(dir + "/send")) {
      sent = true;
      int32_t result = QZ17_send_note_on(handle, 60, 1);
      if (result == 0) result = QZ17_flush_hidi_queue(handle);
      reportLine("sent " + std::to_string(result));
    }
    Sleep(2);
  }
  QZ17_close(handle);
  std::fclose(gFollowReport);
  return 0;
}

int64_t gStampNs[kMaxStamps];
int gStampSeq[kMaxStamps];
std::atomic<int> gStamps{0};

void onStamp(unsigned char *slot) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int n = gStamps.load();
  if (n >= kMaxStamps) return;
  gStampNs[n] = static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  gStampSeq[n] = slot[2] << 7 | slot[3];
  gStamps.store(n + 1);
}

int stamp(int packets, const std::string &readyFile, const std::string &resultFile) {
  void *handle = QZ17_open();
  if (handle == nullptr) return 2;
  QZ17_set_hidimsg_callback(handle, onStamp);
  if (!touchFile(readyFile)) return 3;
  for (int waited = 0; gStamps.load() < packets && waited < 120000; waited += 5) Sleep(5);
  QZ17_close(handle);
  std::FILE *out = std::fopen(resultFile.c_str(), "w");
  if (out == nullptr) return 4;
  for (int i = 0; i < gStamps.load(); ++i) std::fprintf(out, "%d %lld\n", gStampSeq[i], static_cast<long long>(gStampNs[i]));
  std::fclose(out);
  return gStamps.load() == packets ? 0 : 5;
}

std::FILE *gReports = nullptr;
std::atomic<int> gWantedIn{-1}, gWantedOut{-1};
std::atomic<bool> gWantedSeen{false};

void onChannels(MidiChannels *c) {
  std::fprintf(gReports, "channels %d %d\n", static_cast<int>(c->in), static_cast<int>(c->out));
  if (c->in == gWantedIn.load() && c->out == gWantedOut.load()) gWantedSeen.store(true);
}
void onBeatClock(MidiBeatClock *b) {
  std::fprintf(gReports, "clock %d %d\n", static_cast<int>(b->send), static_cast<int>(b->receive));
}

int settings(int in, int out, const std::string &readyFile, const std::string &resultFile) {
  gReports = std::fopen(resultFile.c_str(), "w");
  if (gReports == nullptr) return 4;
  gWantedIn.store(in);
  gWantedOut.store(out);
  void *handle = QZ17_open();
  if (handle == nullptr) return 2;
  QZ17_set_midi_ch_callback(handle, onChannels);
  QZ17_set_midi_beat_clock_callback(handle, onBeatClock);
  if (!touchFile(readyFile)) return 3;
  for (int waited = 0; !gWantedSeen.load() && waited < 20000; waited += 2) Sleep(2);
  Sleep(20);  // a beat clock change written together with the channels
  QZ17_close(handle);
  std::fclose(gReports);
  return gWantedSeen.load() ? 0 : 5;
}

int stats() {
  StatisticsTotals totals = {};
  ULONG sample[kStatsWords] = {};
  for (uint32_t i = 0; i < kStatsWords; ++i) sample[i] = i;
  sample[9] = 0xC000000D;
  sample[21] = 0x204;
  uAccumulateStatistics(totals, sample, true);
  uWriteStatisticsReport(totals, sample);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "listen" && argc == 5) return listen(std::atoi(argv[2]), argv[3], argv[4]);
  if (mode == "send" && argc == 7) return send(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argv[5], argv[6]);
  if (mode == "openclose" && argc == 3) {
    QZ17_close(QZ17_open());
    return touchFile(argv[2]) ? 0 : 2;
  }
  if (mode == "stats") return stats();
  if (mode == "follow" && argc == 3) return follow(argv[2]);
  if (mode == "settings" && argc == 6) return settings(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);
  if (mode == "stamp" && argc == 5) return stamp(std::atoi(argv[2]), argv[3], argv[4]);
  return 1;
}
