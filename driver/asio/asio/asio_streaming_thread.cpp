// The streaming thread of an initialised AAsio. This build has no shared-buffer set-up with the
// kernel driver yet: the thread idles while its object is initialised, so createBuffers finds no
// shared buffers after its wait and refuses with ASE_InvalidMode, and outputReady has nothing to
// deliver. The set-up, the buffer switch and the output delivery take their place here.
#include "asio/asio_driver.h"

namespace {

constexpr DWORD kIdlePollMs = 10;

}  // namespace

DWORD WINAPI uAsioStreamingThreadProc(LPVOID asio) {
  auto *driver = static_cast<AAsio *>(asio);
  while (driver->isInitialized()) Sleep(kIdlePollMs);
  return 0;
}

void AAsio::deliverOutputBlock() {}
