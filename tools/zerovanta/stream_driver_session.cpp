#include "stream_driver_session.h"

#include <objbase.h>

namespace zerovanta {

StreamDriverSession::Open StreamDriverSession::open(ASIOBufferInfo *infos, long count, ASIOCallbacks *callbacks,
                                                    int32_t *blockFrames,
                                                    const std::function<void()> &beforeBuffers) {
  if (driver_ == nullptr) {
    HRESULT hr = CoCreateInstance(classId_, nullptr, CLSCTX_INPROC_SERVER, classId_, reinterpret_cast<void **>(&driver_));
    if (FAILED(hr) || driver_ == nullptr) {
      driver_ = nullptr;
      return Open::failed;
    }
  }
  // An object whose init failed runs no streaming thread: its next init opens the device again.
  if (!initialised_) {
    if (driver_->init(nullptr) != ASIOTrue) {
      failedStep_ = "init";
      return Open::waiting;
    }
    initialised_ = true;
  }
  int32_t minimum = 0, maximum = 0, granularity = 0;
  if (driver_->getBufferSize(&minimum, &maximum, blockFrames, &granularity) != ASE_OK) {
    failedStep_ = "getBufferSize";
    close();
    return Open::waiting;
  }
  beforeBuffers();
  // The object's streaming thread keeps its device handle for good: a failed set-up (the mixer
  // went again) needs a new object.
  buffersAsked_ = true;
  callbackDriver_.store(driver_);
  if (driver_->createBuffers(infos, count, *blockFrames, callbacks) != ASE_OK) {
    failedStep_ = "createBuffers";
    close();
    return Open::waiting;
  }
  driver_->start();
  return Open::streaming;
}

void StreamDriverSession::close() {
  if (driver_ == nullptr) return;
  if (buffersAsked_) {
    driver_->stop();
    driver_->disposeBuffers();
  }
  // Release ends the object's streaming thread: no callback runs after it.
  driver_->Release();
  driver_ = nullptr;
  callbackDriver_.store(nullptr);
  initialised_ = buffersAsked_ = false;
}

}  // namespace zerovanta
