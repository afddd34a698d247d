// The firmware commands of the zerovanta tool:
//   firmware info FILE              validate an image file; show its version, payload and sections
//   firmware status                 the mixer's firmware version, boot state and section table
//   firmware update [FILE] [--force]  update the mixer from FILE, or from the image in the DLL
#pragma once

#include <string>
#include <vector>

namespace zerovanta {

// Exit status, for scripts.
inline constexpr int kFirmwareExitOk = 0;        // done (or nothing to do)
inline constexpr int kFirmwareExitFailed = 1;    // the mixer was reached but the command failed
inline constexpr int kFirmwareExitUsage = 2;
inline constexpr int kFirmwareExitBadImage = 3;  // the file cannot be read or is not a valid image
inline constexpr int kFirmwareExitNoMixer = 4;
inline constexpr int kFirmwareExitRefused = 5;   // another update runs, or an older image without --force

struct FirmwareCommand {
  enum class Kind { info, status, update } kind = Kind::status;
  std::string file;  // info: required; update: empty for the DLL's own image
  bool force = false;
};

// args: the words after the program name, beginning with "firmware".
bool parseFirmwareCommand(const std::vector<std::string> &args, FirmwareCommand *command);
int runFirmwareCommand(const FirmwareCommand &command);

}  // namespace zerovanta
