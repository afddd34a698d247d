// A simulated mixer behind a kernel host that serves it to other processes (the daemon's way), for
// tests whose clients are child processes. Each case gets its own root folder first, so the host's
// socket and registry live there. Header-only: its users link the host library themselves.
#pragma once

#include <cstdint>
#include <string>

#include "hostsim/kernel_host.h"
#include "hostsim/published_host.h"
#include "temp_root.h"

namespace zvtest {

class PublishedMixer {
 public:
  PublishedMixer() : host(options()), published(host) {
    device = host.attach(sim::MixerVariant::normal);
    std::string error;
    started = published.start([](const std::string &, uint32_t *status) {
      *status = 0;
      return std::string();
    }, &error);
  }
  ~PublishedMixer() {
    published.stop();
    host.stop();
  }
  PublishedMixer(const PublishedMixer &) = delete;
  PublishedMixer &operator=(const PublishedMixer &) = delete;

  TempRoot root;
  hostsim::KernelHost host;
  hostsim::PublishedHost published;
  int device = 0;
  bool started = false;

 private:
  static hostsim::KernelHost::Options options() {
    hostsim::KernelHost::Options o;
    o.serveInProcess = false;
    return o;
  }
};

}  // namespace zvtest
