// A DJ at a simulated mixer of the host, as control commands: how another process plays a session
// on the daemon's mixer and reads back what the driver's clients sent it. The script is carried in
// the command itself, so the host never opens a file a client names.
//
//   dj play [n]\n<script>   plays the script (sim/dj_player.h) on device n's mixer (default: the
//                           first device) in real time and answers when it has ended:
//                           "played <steps> steps, <refused> refused\n". A script that does not
//                           parse is refused whole, naming its line, before anything is played.
//   dj leds [n]             one line per button, in the mixer's table order: "<note> <light>\n"
//                           (the light velocity the host last sent; 0 is off)
//   dj sent [n]             the MIDI bytes of the HIDI packets the host sent the mixer, oldest
//                           first, one packet a line in hex ("90 30 7f\n"); the newest that fit
//                           in one answer
// Any other command goes to the next handler.
#pragma once

#include "hostsim/kernel_host.h"
#include "hostsim/published_host.h"

#include <atomic>

namespace hostsim {

class DjDesk {
 public:
  explicit DjDesk(KernelHost &host) : host_(host) {}
  DjDesk(const DjDesk &) = delete;
  DjDesk &operator=(const DjDesk &) = delete;

  // The dj commands in front of next (which may be empty). The handler refers to this desk.
  AdminHandler handler(AdminHandler next);
  // Plays in progress stop at their next step and later plays are refused, so that a shutdown
  // does not wait for a long script.
  void close() { closed_.store(true); }

 private:
  std::string play(int device, const std::string &script, uint32_t *status);

  KernelHost &host_;
  std::atomic<bool> closed_{false};
};

}  // namespace hostsim
