// Once a request has carried one transfer block, sending it again, every microframe of the
// transfer and its completion allocate nothing: the streaming path of the stand-in is free of
// allocation, as the driver's is.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "fake_bus_model.h"
#include "kmsim/clock.h"
#include "usb_device_fixture.h"
#include "usbsim/frame_clock.h"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};

void *allocate(std::size_t size, std::size_t alignment) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void *p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                : std::malloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void *operator new(std::size_t size) { return allocate(size, 0); }
void *operator new[](std::size_t size) { return allocate(size, 0); }
void *operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void *operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
  try {
    return allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void *operator new[](std::size_t size, const std::nothrow_t &t) noexcept { return operator new(size, t); }
void *operator new(std::size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
  try {
    return allocate(size, static_cast<std::size_t>(a));
  } catch (...) {
    return nullptr;
  }
}
void *operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t &t) noexcept {
  return operator new(size, a, t);
}
// The replacements pair malloc with free, but where an optimising build inlines a delete into the
// caller of new, GCC takes them for the library pair and warns of a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using usbtest::UsbDeviceFixture;

// Answers every microframe without keeping a record (recording would allocate).
class QuietModel : public usbtest::FakeBusModel {
 public:
  usbsim::PacketResult isochronousIn(uint8_t, uint32_t, uint8_t, uint8_t *buffer, size_t capacity,
                                     size_t *length) override {
    *length = std::min<size_t>(288, capacity);
    std::memset(buffer, 1, *length);
    return usbsim::PacketResult::ok;
  }
  usbsim::PacketResult isochronousOut(uint8_t, uint32_t, uint8_t, const uint8_t *, size_t) override {
    return usbsim::PacketResult::ok;
  }
};

int gCompletions = 0;
VOID onComplete(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS, WDFCONTEXT) { ++gCompletions; }

TEST(IsochronousAllocation, ReusedRequestsAllocateNothingPerTransfer) {
  kmsim::Clock::instance().useVirtualTime();
  UsbDeviceFixture f(std::make_shared<QuietModel>());
  ASSERT_EQ(f.createUsbDevice(), STATUS_SUCCESS);
  ASSERT_EQ(f.selectDriverConfiguration(), STATUS_SUCCESS);
  const WDFIOTARGET lower = WdfDeviceGetIoTarget(f.device());

  struct Direction {
    WDFUSBPIPE pipe;
    bool in;
    ULONG packetBytes;
    alignas(8) uint8_t urb[4952];
    WDFMEMORY urbMemory;
    WDFREQUEST request;
    std::vector<uint8_t> buffer;
  };
  Direction directions[2] = {
      {WdfUsbInterfaceGetConfiguredPipe(f.interfaceNumbered(2), 0, nullptr), true, 336, {}, nullptr, nullptr,
       std::vector<uint8_t>(400 * 336)},
      {WdfUsbInterfaceGetConfiguredPipe(f.interfaceNumbered(1), 0, nullptr), false, 192, {}, nullptr, nullptr,
       std::vector<uint8_t>(400 * 192)},
  };
  for (Direction &d : directions) {
    ASSERT_EQ(WdfMemoryCreatePreallocated(WDF_NO_OBJECT_ATTRIBUTES, d.urb, sizeof(d.urb), &d.urbMemory), STATUS_SUCCESS);
    ASSERT_EQ(WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetDeviceGetIoTarget(f.usbDevice()), &d.request),
              STATUS_SUCCESS);
  }
  auto sendBoth = [&](ULONG frames) {
    ULONG now = 0;
    WdfUsbTargetDeviceRetrieveCurrentFrameNumber(f.usbDevice(), &now);
    for (Direction &d : directions) {
      WDF_REQUEST_REUSE_PARAMS reuse;
      WDF_REQUEST_REUSE_PARAMS_INIT(&reuse, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
      WdfRequestReuse(d.request, &reuse);
      const ULONG packets = 8 * frames;
      std::memset(d.urb, 0, GET_ISO_URB_SIZE(packets));
      auto &iso = reinterpret_cast<PURB>(d.urb)->UrbIsochronousTransfer;
      iso.Hdr.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(packets));
      iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
      iso.PipeHandle = WdfUsbTargetPipeWdmGetPipeHandle(d.pipe);
      iso.TransferFlags = d.in ? USBD_TRANSFER_DIRECTION_IN : 0;
      iso.TransferBuffer = d.buffer.data();
      iso.TransferBufferLength = packets * d.packetBytes;
      iso.StartFrame = now + 2;
      iso.NumberOfPackets = packets;
      for (ULONG k = 0; k < packets; ++k) iso.IsoPacket[k] = {k * d.packetBytes, d.packetBytes, 0};
      WdfUsbTargetPipeFormatRequestForUrb(d.pipe, d.request, d.urbMemory, nullptr);
      WdfRequestSetCompletionRoutine(d.request, onComplete, nullptr);
      WdfRequestSend(d.request, lower, WDF_NO_SEND_OPTIONS);
    }
    kmsim::Clock::instance().advanceMs(frames + 3);
  };

  sendBoth(1);  // the first format of each request attaches its state
  ASSERT_EQ(gCompletions, 2);
  gCounting = true;
  for (ULONG frames : {5u, 6u, 50u, 1u}) sendBoth(frames);
  gCounting = false;
  EXPECT_EQ(gCompletions, 10);
  EXPECT_EQ(gAllocations.load(), 0);
  kmsim::Clock::instance().useRealTime();
}

}  // namespace
