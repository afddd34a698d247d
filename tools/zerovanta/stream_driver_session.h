// The stream command's driver object, opened and closed the ASIO way. A reset request is answered
// by closing the driver (stop, disposeBuffers, Release) and opening it again (create through COM,
// init, getBufferSize, createBuffers, start): a fresh object opens the device afresh, so a mixer
// that was unplugged and plugged in again streams on. While no mixer is there, init fails; the
// object is kept and its next init looks for the device again, so waiting costs no new objects.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>

#include "asio/asio_interface.h"

namespace zerovanta {

class StreamDriverSession {
 public:
  enum class Open {
    streaming,  // buffers created and started
    waiting,    // no mixer to stream with (init or the buffers failed): try again later
    failed,     // COM cannot create the driver at all: nothing to wait for
  };

  explicit StreamDriverSession(const CLSID &classId) : classId_(classId) {}
  ~StreamDriverSession() { close(); }
  StreamDriverSession(const StreamDriverSession &) = delete;
  StreamDriverSession &operator=(const StreamDriverSession &) = delete;

  // One attempt. beforeBuffers runs after getBufferSize (which fills *blockFrames) and before
  // createBuffers: no callback of the driver can run then.
  Open open(ASIOBufferInfo *infos, long count, ASIOCallbacks *callbacks, int32_t *blockFrames,
            const std::function<void()> &beforeBuffers);
  // stop, disposeBuffers, Release; nothing when no object is held. No callback runs afterwards.
  void close();
  // The object for the callbacks (outputReady) from createBuffers on until the close released it,
  // else null. Read on the driver's streaming thread.
  IASIO *driver() const { return callbackDriver_.load(); }
  // The step the last unsuccessful open stopped at ("init", "getBufferSize", "createBuffers").
  const char *failedStep() const { return failedStep_; }

 private:
  CLSID classId_;
  IASIO *driver_ = nullptr;
  bool initialised_ = false;
  bool buffersAsked_ = false;
  const char *failedStep_ = "";
  std::atomic<IASIO *> callbackDriver_{nullptr};
};

}  // namespace zerovanta
