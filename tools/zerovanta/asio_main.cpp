// zerovanta-asio: the ASIO host commands of the zerovanta tool, in a program of their own so that
// the driver DLL reaches it only as an ASIO host loads it: through the registry and COM.
//
//   zerovanta asio list
//   zerovanta asio info [--driver NAME]
//   zerovanta register [MODULE]
//   zerovanta unregister [MODULE]
#include <cstdio>
#include <string>
#include <vector>

#include "asio_host.h"
#include "stream_command.h"

namespace {

constexpr const char *kDefaultDriver = "Quil Zerovanta";

int usage() {
  std::fprintf(stderr,
               "usage: zerovanta asio list\n"
               "       zerovanta asio info [--driver NAME]\n"
               "       zerovanta stream [--seconds N] [--buffer-ms M] [--input-to-output] [--tone HZ] [--json]\n"
               "                        [--play FILE.wav] [--record FILE.wav]   (zerovanta stream --help for all)\n"
               "       zerovanta register [MODULE]\n"
               "       zerovanta unregister [MODULE]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "asio" && args[1] == "list") return zerovanta::runAsioList();
  if (args.size() >= 2 && args[0] == "asio" && args[1] == "info") {
    if (args.size() == 2) return zerovanta::runAsioInfo(kDefaultDriver);
    if (args.size() == 4 && args[2] == "--driver") return zerovanta::runAsioInfo(args[3]);
    return usage();
  }
  if (!args.empty() && args[0] == "stream") return zerovanta::runStream(kDefaultDriver, std::vector<std::string>(args.begin() + 1, args.end()));
  if (!args.empty() && (args[0] == "register" || args[0] == "unregister") && args.size() <= 2)
    return zerovanta::runRegisterModule(args.size() == 2 ? args[1] : std::string(), args[0] == "unregister");
  return usage();
}
