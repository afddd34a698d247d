// The continuous reader's reads: packets the model queues reach the driver's completion routine
// with their bytes and real lengths, completion routines overlap, and stopping the pipe cancels
// the reads and waits for a routine that is still running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_bus_model.h"
#include "kmsim/object.h"
#include "usb_device_fixture.h"
#include "usbsim/usb_objects.h"

namespace {

using usbtest::FakeBusModel;
using usbtest::UsbDeviceFixture;

// Generous bound that only turns a hang into a failure; no test depends on timing.
constexpr auto kHangGuard = std::chrono::seconds(20);

struct Delivered {
  std::vector<uint8_t> bytes;
};

// What the driver's routine saw, and a gate that holds chosen routines inside.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Delivered> delivered;
  int inside = 0;
  int mostInside = 0;
  bool holdFirst = false;  // the first routine waits until released
  bool released = false;
  int waitForInside = 0;  // every routine waits until this many are inside at once

  bool waitUntil(const std::function<bool()> &done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kHangGuard, done);
  }
};

VOID onRead(WDFUSBPIPE, WDFMEMORY buffer, size_t bytes, WDFCONTEXT context) {
  auto &r = *static_cast<Recorder *>(context);
  auto *data = static_cast<uint8_t *>(WdfMemoryGetBuffer(buffer, nullptr));
  std::unique_lock<std::mutex> lock(r.mutex);
  const bool first = r.delivered.empty();
  r.delivered.push_back({std::vector<uint8_t>(data, data + bytes)});
  ++r.inside;
  r.mostInside = std::max(r.mostInside, r.inside);
  r.changed.notify_all();
  if (first && r.holdFirst) r.changed.wait_for(lock, kHangGuard, [&] { return r.released; });
  r.changed.wait_for(lock, kHangGuard, [&] { return r.mostInside >= r.waitForInside; });
  --r.inside;
  r.changed.notify_all();
}

// The order in which routines entered, taken as the routine's first act (no lock to queue on),
// with a little work after it so that routines overlap and their threads are preempted.
struct EntryOrder {
  std::vector<uint16_t> sequence;  // sized before the reader starts
  std::atomic<size_t> entered{0};
};

VOID onReadInEntryOrder(WDFUSBPIPE, WDFMEMORY buffer, size_t, WDFCONTEXT context) {
  auto &order = *static_cast<EntryOrder *>(context);
  const size_t at = order.entered.fetch_add(1);
  auto *data = static_cast<uint8_t *>(WdfMemoryGetBuffer(buffer, nullptr));
  if (at < order.sequence.size()) order.sequence[at] = static_cast<uint16_t>(data[0] | data[1] << 8);
  if (at % 3 == 0) std::this_thread::yield();
}

class ContinuousReader : public ::testing::Test {
 protected:
  ContinuousReader() : model_(std::make_shared<FakeBusModel>()), f_(model_) {}

  void configure(UCHAR pendingReads, PFN_WDF_USB_READER_COMPLETION_ROUTINE routine = onRead, WDFCONTEXT context = nullptr) {
    ASSERT_EQ(f_.createUsbDevice(), STATUS_SUCCESS);
    ASSERT_EQ(f_.selectDriverConfiguration(), STATUS_SUCCESS);
    pipe_ = WdfUsbInterfaceGetConfiguredPipe(f_.interfaceNumbered(3), 0, nullptr);
    WDF_USB_CONTINUOUS_READER_CONFIG config;
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&config, routine, context ? context : &recorder_, 64);
    config.NumPendingReads = pendingReads;
    ASSERT_EQ(WdfUsbTargetPipeConfigContinuousReader(pipe_, &config), STATUS_SUCCESS);
  }
  WDFIOTARGET target() const { return WdfUsbTargetPipeGetIoTarget(pipe_); }
  static std::vector<uint8_t> packet(uint8_t sequence, size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(sequence + i);
    return bytes;
  }

  std::shared_ptr<FakeBusModel> model_;
  UsbDeviceFixture f_;
  WDFUSBPIPE pipe_ = nullptr;
  Recorder recorder_;
};

TEST_F(ContinuousReader, DeliversPacketsInOrderWithTheirRealLengths) {
  configure(1);  // one read: one routine at a time, so the order the driver sees is the bus order
  const size_t lengths[] = {64, 1, 63, 20, 64, 0, 33};
  ASSERT_EQ(WdfIoTargetStart(target()), STATUS_SUCCESS);
  for (size_t i = 0; i < std::size(lengths); ++i) model_->queueMessage(packet(static_cast<uint8_t>(i * 16), lengths[i]));

  ASSERT_TRUE(recorder_.waitUntil([&] { return recorder_.delivered.size() == std::size(lengths); }));
  for (size_t i = 0; i < std::size(lengths); ++i)
    EXPECT_EQ(recorder_.delivered[i].bytes, packet(static_cast<uint8_t>(i * 16), lengths[i])) << "packet " << i;
  WdfIoTargetStop(target(), WdfIoTargetCancelSentIo);
}

TEST_F(ContinuousReader, CompletionRoutinesRunConcurrentlyAndLoseNothing) {
  configure(15);
  recorder_.waitForInside = 2;  // no routine returns before a second one has started
  ASSERT_EQ(WdfIoTargetStart(target()), STATUS_SUCCESS);
  constexpr int kPackets = 200;
  for (int i = 0; i < kPackets; ++i) model_->queueMessage(packet(static_cast<uint8_t>(i), 64));

  ASSERT_TRUE(recorder_.waitUntil([&] { return recorder_.delivered.size() == kPackets; }));
  EXPECT_GE(recorder_.mostInside, 2);
  std::vector<int> counts(256, 0);
  for (const Delivered &d : recorder_.delivered) ++counts[d.bytes[0]];
  for (int b = 0; b < 256; ++b) EXPECT_EQ(counts[b], b < kPackets ? 1 : 0) << "first byte " << b;
  WdfIoTargetStop(target(), WdfIoTargetCancelSentIo);
}

// The host controller completes one pipe's transfers in order: however the completion threads are
// preempted on their way, routines are entered in the order the packets left the device.
TEST_F(ContinuousReader, RoutinesAreEnteredInPacketOrderWhileTheMachineIsBusy) {
  EntryOrder order;
  configure(15, onReadInEntryOrder, &order);
  constexpr size_t kPackets = 20000;
  order.sequence.assign(kPackets, 0);
  for (size_t i = 0; i < kPackets; ++i) {
    std::vector<uint8_t> bytes(64, 0);
    bytes[0] = static_cast<uint8_t>(i);
    bytes[1] = static_cast<uint8_t>(i >> 8);
    model_->queueMessage(bytes);
  }
  // Threads that keep every processor busy, so completion threads lose their processor at any point.
  std::atomic<bool> busy{true};
  std::vector<std::thread> load;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()) + 2; ++i)
    load.emplace_back([&] {
      while (busy.load(std::memory_order_relaxed)) {
      }
    });
  ASSERT_EQ(WdfIoTargetStart(target()), STATUS_SUCCESS);
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (order.entered.load() < kPackets && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  busy = false;
  for (std::thread &thread : load) thread.join();
  WdfIoTargetStop(target(), WdfIoTargetCancelSentIo);

  ASSERT_EQ(order.entered.load(), kPackets);
  size_t outOfOrder = 0;
  for (size_t i = 0; i < kPackets; ++i) outOfOrder += order.sequence[i] != i;
  EXPECT_EQ(outOfOrder, 0u) << "routines entered out of packet order";
}

TEST_F(ContinuousReader, StopCancelsTheReadsAndWaitsForARunningRoutine) {
  configure(15);
  recorder_.holdFirst = true;
  ASSERT_EQ(WdfIoTargetStart(target()), STATUS_SUCCESS);
  model_->queueMessage(packet(1, 64));
  ASSERT_TRUE(recorder_.waitUntil([&] { return recorder_.inside == 1; }));

  auto stopped = std::async(std::launch::async, [&] { WdfIoTargetStop(target(), WdfIoTargetCancelSentIo); });
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (WdfIoTargetGetState(target()) != WdfIoTargetStopped && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_NE(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
      << "stop returned while a completion routine was still running";
  {
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    recorder_.released = true;
  }
  recorder_.changed.notify_all();
  ASSERT_EQ(stopped.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(recorder_.inside, 0);
  auto *pipeObject = kmsim::Object::fromHandleAs<usbsim::UsbTargetPipe>(pipe_);
  EXPECT_EQ(pipeObject->requestsInFlight(), 0u) << "every read was cancelled";

  // A packet queued while the reader stands still waits in the device and comes with the restart.
  model_->queueMessage(packet(2, 10));
  ASSERT_EQ(WdfIoTargetStart(target()), STATUS_SUCCESS);
  ASSERT_TRUE(recorder_.waitUntil([&] { return recorder_.delivered.size() == 2; }));
  EXPECT_EQ(recorder_.delivered[1].bytes, packet(2, 10));
  WdfIoTargetStop(target(), WdfIoTargetCancelSentIo);
}

// Packets taken from the device while a routine is held wait for their turn; a stop then must
// neither hang on them nor lose them, and the reader's order carries on after the restart.
TEST_F(ContinuousReader, StopWithPacketsWaitingForTheirTurnLosesNoneAndTheRestartCarriesOn) {
  configure(15);
  recorder_.holdFirst = true;
  constexpr int kPackets = 40;
  for (int i = 0; i < kPackets; ++i) model_->queueMessage(packet(static_cast<uint8_t>(i), 64));
  ASSERT_EQ(WdfIoTargetStart(target()), STATUS_SUCCESS);
  ASSERT_TRUE(recorder_.waitUntil([&] { return recorder_.inside >= 1; }));

  auto stopped = std::async(std::launch::async, [&] { WdfIoTargetStop(target(), WdfIoTargetCancelSentIo); });
  {
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    recorder_.released = true;
  }
  recorder_.changed.notify_all();
  ASSERT_EQ(stopped.wait_for(kHangGuard), std::future_status::ready) << "stop hung on packets waiting for their turn";

  ASSERT_EQ(WdfIoTargetStart(target()), STATUS_SUCCESS);
  ASSERT_TRUE(recorder_.waitUntil([&] { return recorder_.delivered.size() == kPackets; }));
  WdfIoTargetStop(target(), WdfIoTargetCancelSentIo);
  std::vector<int> counts(kPackets, 0);
  for (const Delivered &d : recorder_.delivered) ++counts[d.bytes[0]];
  for (int i = 0; i < kPackets; ++i) EXPECT_EQ(counts[i], 1) << "packet " << i;
}

}  // namespace
