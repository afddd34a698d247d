// zerovanta demo --serve: the demo's mixer alone, served below the root ($ZEROVANTA_ROOT) until
// SIGINT, SIGTERM or `vorfluxd --stop`, for scripts that need a daemon whose mixer plays a known
// signal (the soak: the counter, so that a host's recording shows any lost block). `vorfluxd
// unplug|replug|sleep|resume|status` reach it as they reach the daemon.
#pragma once

#include <string>
#include <vector>

namespace zerovanta {

// args: the words after "--serve": [--signal counter|loopback|silence|tones] [--loopback FRAMES].
// Exit code: 0 after a clean stop, 1 when it could not start, 2 when the kernel's books did not
// balance after the stop.
int runDemoServe(const std::vector<std::string> &args);

}  // namespace zerovanta
