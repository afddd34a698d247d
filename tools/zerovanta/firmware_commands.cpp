#include "firmware_commands.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "firmware_dll.h"
#include "firmware_image_file.h"
#include "firmware_mixer_view.h"
#include "firmware_plan.h"
#include "firmware_progress.h"

namespace zerovanta {
namespace {

// An update started within this time of another one's last step is refused by the DLL.
constexpr uint32_t kUpdateGuardMs = 10000;

UpdateProgress *gProgress = nullptr;  // the progress callback has no context of its own

void onProgress(unsigned char *percent) {
  if (gProgress != nullptr && percent != nullptr) gProgress->report(*percent);
}

void printSections(const std::vector<FirmwareSectionEntry> &sections) {
  std::printf("  index  address     length  checksum\n");
  for (size_t i = 0; i < sections.size(); ++i)
    std::printf("  %5zu  0x%08X  %6u  0x%08X%s\n", i, sections[i].address, sections[i].length, sections[i].checksum,
                i == 0 ? "  (the table)" : "");
}

std::string indexList(const std::vector<PlannedSection> &plan, bool written) {
  std::string out;
  for (size_t i = 0; i < plan.size(); ++i)
    if (plan[i].write == written) out += (out.empty() ? "" : ", ") + std::to_string(i);
  return out.empty() ? "none" : out;
}

int info(const std::string &path) {
  FirmwareImageFile image;
  std::string reason;
  if (!loadFirmwareImageFile(path, &image, &reason)) {
    std::fprintf(stderr, "zerovanta: %s is not a valid firmware image: %s\n", path.c_str(), reason.c_str());
    return kFirmwareExitBadImage;
  }
  std::printf("%s: valid firmware image, %zu bytes\n", path.c_str(), image.bytes.size());
  std::printf("version %s\n", firmwareVersionText(image.major, image.minor, image.hasBuild, image.build).c_str());
  std::printf("payload %u bytes, checksum 0x%08X\n", image.payloadSize, image.payloadChecksum);
  std::printf("%zu sections:\n", image.sections.size());
  printSections(image.sections);
  return kFirmwareExitOk;
}

// A handle of the DLL's control API for one command.
class ControlHandle {
 public:
  explicit ControlHandle(FirmwareDll &dll) : dll_(dll), handle_(dll.open()) {}
  ~ControlHandle() {
    if (handle_ != nullptr) dll_.close(handle_);
  }
  ControlHandle(const ControlHandle &) = delete;
  ControlHandle &operator=(const ControlHandle &) = delete;
  void *get() const { return handle_; }

 private:
  FirmwareDll &dll_;
  void *handle_;
};

struct MixerState {
  bool bootLoader = false;
  VersionRecord version{};
};

std::optional<MixerState> queryMixer(FirmwareDll &dll, void *handle) {
  MixerState state;
  int32_t boot = 0;
  if (dll.isBootDevice(handle, &boot) != kQzOk || dll.getFirmwareVersion(handle, &state.version) != kQzOk)
    return std::nullopt;
  state.bootLoader = boot != 0;
  return state;
}

std::string describe(const MixerState &state) {
  if (state.bootLoader) return "its boot loader (no firmware runs)";
  return "firmware " + firmwareVersionText(static_cast<uint8_t>(state.version.major),
                                           static_cast<uint8_t>(state.version.minor), true,
                                           static_cast<uint32_t>(state.version.build));
}

int status(FirmwareDll &dll) {
  ControlHandle handle(dll);
  if (handle.get() == nullptr) {
    std::fprintf(stderr, "zerovanta: no Zerovanta mixer found\n");
    return kFirmwareExitNoMixer;
  }
  const std::optional<MixerState> state = queryMixer(dll, handle.get());
  if (!state) {
    std::fprintf(stderr, "zerovanta: the mixer does not answer\n");
    return kFirmwareExitFailed;
  }
  std::printf("mixer runs %s\n", describe(*state).c_str());
  std::printf("boot mode: %s\n", state->bootLoader ? "yes" : "no");
  VersionRecord embedded{};
  if (dll.getFirmwareEmbeddedVersion(handle.get(), &embedded) == kQzOk)
    std::printf("image in the driver: %d.%d\n", embedded.major, embedded.minor);
  if (const auto age = firmwareUpdateStampAgeMs(); age && *age < kUpdateGuardMs)
    std::printf("a firmware update is running (last step %u ms ago)\n", *age);
  const auto table = readMixerSectionTable();
  if (!table) {
    std::printf("section table at 0x%08X: unreadable\n", kFirmwareTableFlashAddress);
    return state->bootLoader ? kFirmwareExitOk : kFirmwareExitFailed;
  }
  std::printf("section table at 0x%08X, %zu sections:\n", kFirmwareTableFlashAddress, table->size());
  printSections(*table);
  if (state->bootLoader)
    std::printf("the flash does not hold a complete firmware: `zerovanta firmware update` writes every section\n");
  return kFirmwareExitOk;
}

// -1, 0, 1 as a is older than, equal to, newer than b.
int compareVersions(int aMajor, int aMinor, int aBuild, int bMajor, int bMinor, int bBuild) {
  if (aMajor != bMajor) return aMajor < bMajor ? -1 : 1;
  if (aMinor != bMinor) return aMinor < bMinor ? -1 : 1;
  if (aBuild != bBuild) return aBuild < bBuild ? -1 : 1;
  return 0;
}

bool sameTable(const std::vector<FirmwareSectionEntry> &a, const std::vector<FirmwareSectionEntry> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].address != b[i].address || a[i].length != b[i].length || a[i].checksum != b[i].checksum) return false;
  return true;
}

int update(FirmwareDll &dll, const FirmwareCommand &command) {
  FirmwareImageFile image;
  std::string reason;
  const bool fromFile = !command.file.empty();
  if (fromFile && !loadFirmwareImageFile(command.file, &image, &reason)) {
    std::fprintf(stderr, "zerovanta: %s is not a valid firmware image: %s\n", command.file.c_str(), reason.c_str());
    return kFirmwareExitBadImage;
  }
  ControlHandle handle(dll);
  if (handle.get() == nullptr) {
    std::fprintf(stderr, "zerovanta: no Zerovanta mixer found\n");
    return kFirmwareExitNoMixer;
  }
  if (const auto age = firmwareUpdateStampAgeMs(); age && *age < kUpdateGuardMs) {
    std::fprintf(stderr, "zerovanta: another firmware update is running or ended %u ms ago; try again in %u s\n", *age,
                 (kUpdateGuardMs - *age + 999) / 1000);
    return kFirmwareExitRefused;
  }
  const std::optional<MixerState> before = queryMixer(dll, handle.get());
  if (!before) {
    std::fprintf(stderr, "zerovanta: the mixer does not answer\n");
    return kFirmwareExitFailed;
  }
  VersionRecord embedded{};
  dll.getFirmwareEmbeddedVersion(handle.get(), &embedded);
  const int major = fromFile ? image.major : embedded.major, minor = fromFile ? image.minor : embedded.minor;
  const std::string target =
      fromFile ? firmwareVersionText(image.major, image.minor, image.hasBuild, image.build)
               : firmwareVersionText(static_cast<uint8_t>(major), static_cast<uint8_t>(minor), false, 0);

  std::vector<FirmwareSectionEntry> mixerTable;
  if (!before->bootLoader) {
    if (auto table = readMixerSectionTable()) mixerTable = std::move(*table);
    if (!command.force) {
      const int order = compareVersions(major, minor, fromFile && image.hasBuild ? image.build : 0,
                                        before->version.major, before->version.minor,
                                        fromFile && image.hasBuild ? before->version.build : 0);
      if (order < 0) {
        std::fprintf(stderr, "zerovanta: the image (%s) is older than the mixer's %s; --force installs it anyway\n",
                     target.c_str(), describe(*before).c_str());
        return kFirmwareExitRefused;
      }
      if (order == 0 && fromFile && sameTable(mixerTable, image.sections)) {
        std::printf("the mixer already runs %s with every section of the image; nothing to do (--force updates "
                    "anyway)\n", target.c_str());
        return kFirmwareExitOk;
      }
    }
  }

  const std::vector<PlannedSection> plan =
      fromFile ? planFirmwareUpdate(image.sections, mixerTable, before->bootLoader) : std::vector<PlannedSection>{};
  std::printf("updating the mixer from %s to %s (%s)\n", describe(*before).c_str(), target.c_str(),
              fromFile ? command.file.c_str() : "the image in the driver");
  if (!plan.empty()) {
    size_t writes = 0;
    for (const auto &p : plan) writes += p.write ? 1 : 0;
    std::printf("%zu of %zu sections to write%s\n", writes, plan.size(),
                before->bootLoader ? " (the mixer is in its boot loader: all of them)" : "");
  }
  std::fflush(stdout);

  UpdateProgress progress(plan, fromFile ? static_cast<uint32_t>(image.bytes.size()) : kEmbeddedFirmwareBytes,
                          isatty(STDOUT_FILENO) != 0, stdout);
  gProgress = &progress;
  const int32_t result = fromFile ? dll.setUpdateFirmware(handle.get(), image.bytes.data(),
                                                          static_cast<int32_t>(image.bytes.size()), onProgress)
                                  : dll.setUpdateFirmwareFromEmbedded(handle.get(), onProgress);
  gProgress = nullptr;
  progress.finish();

  // The mixer itself is the judge: it starts only a firmware whose every section is right.
  const std::optional<MixerState> after = queryMixer(dll, handle.get());
  const bool done = result == kQzOk && after && !after->bootLoader && after->version.major == major &&
                    after->version.minor == minor;
  if (!done) {
    char head[96];
    if (result == kQzOk)
      std::snprintf(head, sizeof head, "the driver reported the update done after %.1f s, but", progress.elapsedSeconds());
    else
      std::snprintf(head, sizeof head, "the update failed after %.1f s;", progress.elapsedSeconds());
    const std::string state = !after             ? "the mixer does not answer (unplugged?): plug it in and run the update again"
                              : after->bootLoader ? "the mixer waits in its boot loader: run the update again (it writes "
                                                    "every section)"
                                                  : "the mixer runs " + describe(*after);
    std::fprintf(stderr, "zerovanta: %s %s\n", head, state.c_str());
    return kFirmwareExitFailed;
  }
  std::printf("done in %.1f s; the mixer runs %s\n", progress.elapsedSeconds(), describe(*after).c_str());
  if (!plan.empty())
    std::printf("sections written: %s; skipped: %s\n", indexList(plan, true).c_str(), indexList(plan, false).c_str());
  return kFirmwareExitOk;
}

}  // namespace

bool parseFirmwareCommand(const std::vector<std::string> &args, FirmwareCommand *command) {
  if (args.size() < 2 || args[0] != "firmware") return false;
  const std::string &verb = args[1];
  if (verb == "status") {
    command->kind = FirmwareCommand::Kind::status;
    return args.size() == 2;
  }
  if (verb == "info") {
    command->kind = FirmwareCommand::Kind::info;
    if (args.size() != 3) return false;
    command->file = args[2];
    return true;
  }
  if (verb != "update") return false;
  command->kind = FirmwareCommand::Kind::update;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--force") {
      command->force = true;
    } else if (command->file.empty() && !args[i].empty() && args[i][0] != '-') {
      command->file = args[i];
    } else {
      return false;
    }
  }
  return true;
}

int runFirmwareCommand(const FirmwareCommand &command) {
  if (command.kind == FirmwareCommand::Kind::info) return info(command.file);
  FirmwareDll dll;
  if (!dll.load()) return kFirmwareExitFailed;
  return command.kind == FirmwareCommand::Kind::status ? status(dll) : update(dll, command);
}

}  // namespace zerovanta
