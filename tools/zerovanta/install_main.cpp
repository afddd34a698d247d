// zerovanta-install: the install step of the zerovanta tool.
//
//   zerovanta install      copies the package below the root, registers it, starts vorfluxd
//   zerovanta uninstall    removes exactly what install made
#include <cstdio>
#include <string>

#include "install_steps.h"

int main(int argc, char **argv) {
  const std::string verb = argc == 2 ? argv[1] : "";
  if (verb == "install") return zerovanta::runInstall();
  if (verb == "uninstall") return zerovanta::runUninstall();
  std::fprintf(stderr, "usage: zerovanta install | uninstall\n");
  return 2;
}
