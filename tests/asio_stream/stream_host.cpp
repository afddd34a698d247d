/*
 * Keeps a fixed array of test ASIO hosts. Each host gets its own callback set, instantiated by
 * template index, because the callbacks receive no pointer back to their host. create selects that
 * set, makes the driver object and initialises it. createBuffers sizes the nine buffers from the
 * driver's answer. Each buffer switch then fills the output buffer with the host's value and
 * counts the switch. release stops the driver, disposes its buffers and drops it, and resetHosts
 * restores every host between tests.
 */
#include "stream_host.h"

namespace asiostream {
namespace {

StreamHost gHosts[kHosts];

template <int N>
void bufferSwitch(int32_t index, ASIOBool) {
  StreamHost &h = gHosts[N];
  // infos[1] is the first output as createBuffers lays them out, after the single input in
  // infos[0]. index picks which of its two half-buffers the driver wants filled now.
  auto *out = static_cast<float *>(h.infos[1].buffers[index]);
  for (int32_t f = 0; f < h.blockFrames; ++f) out[f] = h.value;
  if (h.outputReadyInCallback && h.driver->outputReady() != ASE_OK) h.outputReadyErrors.fetch_add(1);
  h.switches.fetch_add(1);
}

template <int N>
ASIOTime *bufferSwitchTimeInfo(ASIOTime *time, int32_t index, ASIOBool direct) {
  bufferSwitch<N>(index, direct);
  return time;
}

template <int N>
int32_t asioMessage(int32_t selector, int32_t, void *, double *) {
  if (selector == kAsioResetRequest) gHosts[N].resets.fetch_add(1);
  return 0;
}

template <int N>
ASIOCallbacks callbacksOf() {
  return ASIOCallbacks{bufferSwitch<N>, nullptr, asioMessage<N>, bufferSwitchTimeInfo<N>};
}

}  // namespace

StreamHost &host(int index) { return gHosts[index]; }

void resetHosts() {
  for (StreamHost &h : gHosts) {
    h.value = 0.0f;
    h.outputReadyInCallback = false;
    h.switches = 0;
    h.resets = 0;
    h.outputReadyErrors = 0;
    h.driver = nullptr;
    h.blockFrames = 0;
  }
}

bool StreamHost::create(int index) {
  // The callback sets are built once. index must be below kHosts and must equal this host's own
  // slot, since set N writes only to gHosts[N].
  static const ASIOCallbacks sets[kHosts] = {callbacksOf<0>(), callbacksOf<1>(), callbacksOf<2>()};
  callbacks = sets[index];
  HRESULT hr = S_OK;
  CUnknown *object = AAsio::CreateInstance(nullptr, &hr);
  if (object == nullptr) return false;
  if (object->NonDelegatingQueryInterface(kQuilAsioDriverClassId, reinterpret_cast<void **>(&driver)) != S_OK) return false;
  return driver->init(nullptr) == ASIOTrue;
}

ASIOError StreamHost::createBuffers() {
  int32_t minimum = 0, maximum = 0, granularity = 0;
  driver->getBufferSize(&minimum, &maximum, &blockFrames, &granularity);
  infos[0] = ASIOBufferInfo{ASIOTrue, 0, {nullptr, nullptr}};
  for (int c = 0; c < 8; ++c) infos[1 + c] = ASIOBufferInfo{ASIOFalse, c, {nullptr, nullptr}};
  return driver->createBuffers(infos, 9, blockFrames, &callbacks);
}

uint32_t StreamHost::release() {
  driver->stop();
  driver->disposeBuffers();
  const uint32_t left = driver->Release();
  driver = nullptr;
  return left;
}

}  // namespace asiostream
