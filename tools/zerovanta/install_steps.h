// zerovanta install / uninstall: puts the package into the install folder below the root,
// registers the ASIO driver, writes the install location values the applet and the driver's
// control panel read, and starts the driver host daemon when none runs for the root; uninstall
// takes back exactly what install made, in reverse order. Installing again changes nothing that
// is already as install would make it.
#pragma once

namespace zerovanta {

// Exit codes: 0 done, 1 failed (what failed is printed; what was made so far is recorded).
int runInstall();
int runUninstall();

}  // namespace zerovanta
