// A DJ application process that updates the mixer's firmware through the control API:
//   update <imageFile> <bootWaitMs> <restartWaitMs> <readyFile> <goFile> <startedFile> <resultFile>
//       opens a handle, shortens the update's waits (an in-process setting of the DLL, which users
//       never change), writes readyFile, waits (at most 20 s) for goFile, runs the update from
//       imageFile, writes startedFile at the first progress report, then writes "<result> <ms>"
//       to resultFile, closes; exit 0 when it got that far
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "control/control_api.h"
#include "control/firmware_update.h"
#include "marker_file.h"

namespace {

std::string gStartedFile;
bool gStarted = false;

using zvtest::fileExists;
using zvtest::touchFile;

void onProgress(unsigned char *) {
  if (!gStarted) gStarted = touchFile(gStartedFile);
}

int update(char **argv) {
  std::ifstream in(argv[0], std::ios::binary);
  const std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FirmwareUpdateTimings timings;
  timings.bootSwitchWaitMs = static_cast<DWORD>(std::atoi(argv[1]));
  timings.restartWaitMs = static_cast<DWORD>(std::atoi(argv[2]));
  timings.stampRefreshMs = 10;
  uSetFirmwareUpdateTimings(timings);
  const std::string ready = argv[3], go = argv[4], result = argv[6];
  gStartedFile = argv[5];
  void *handle = QZ17_open();
  if (handle == nullptr) return 2;
  if (!touchFile(ready)) return 3;
  for (int waited = 0; !fileExists(go) && waited < 20000; ++waited) Sleep(1);
  const DWORD start = GetTickCount();
  const int32_t rc = QZ17_set_update_firmware(handle, image.data(), static_cast<int32_t>(image.size()), onProgress);
  const DWORD elapsed = GetTickCount() - start;
  std::FILE *out = std::fopen(result.c_str(), "w");
  if (out == nullptr) return 4;
  std::fprintf(out, "%d %lu\n", rc, static_cast<unsigned long>(elapsed));
  std::fclose(out);
  QZ17_close(handle);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 9 && std::string(argv[1]) == "update") return update(argv + 2);
  std::fprintf(stderr, "usage: firmware_peer update IMAGE BOOTWAITMS RESTARTWAITMS READY GO STARTED RESULT\n");
  return 2;
}
