#include "channel_bench.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kmsim/accounting.h"
#include "kmsim/clock.h"
#include "usbsim/attached_device.h"

namespace messagetest {

ChannelBench::ChannelBench(sim::MixerVariant variant, ModelFactory factory)
    : mixer_(std::make_shared<sim::Mixer>(variant)) {
  kmsim::clearFaults();
  kmsim::Clock::instance().useRealTime();
  EXPECT_EQ(kmsim::loadDriver(DriverEntry, "vorflux", &driver_), STATUS_SUCCESS);
  std::shared_ptr<usbsim::DeviceModel> model = factory ? factory(mixer_) : mixer_;
  auto bus = std::make_shared<usbsim::AttachedDevice>(model);
  startStatus_ = kmsim::addDevice(driver_, bus, "USB\\VID_5A56&PID_0117\\1", &device_);
  if (NT_SUCCESS(startStatus_)) startStatus_ = kmsim::startDevice(device_);
}

ChannelBench::~ChannelBench() {
  if (device_ != nullptr) {
    kmsim::drainWorkItems();
    kmsim::removeDevice(device_);
    for (int spin = 0; spin < 1000000 && kmsim::liveDeviceCount() != 0; ++spin) std::this_thread::yield();
  }
  kmsim::unloadDriver(driver_);
}

DeviceContext &ChannelBench::context() const { return *GetDeviceContext(kmsim::deviceHandle(device_)); }

uint64_t ChannelBench::createEvent() {
  std::lock_guard<std::mutex> lock(eventsLock_);
  events_.push_back(std::make_shared<CountingEvent>());
  return 0x1000 + 4 * (events_.size() - 1);
}

CountingEvent &ChannelBench::event(uint64_t handle) {
  std::lock_guard<std::mutex> lock(eventsLock_);
  return *events_.at((handle - 0x1000) / 4);
}

NTSTATUS ChannelBench::resolve(uint64_t handle, std::shared_ptr<kmsim::ExternalEvent> *event) {
  std::lock_guard<std::mutex> lock(eventsLock_);
  if (handle < 0x1000 || handle % 4 != 0 || (handle - 0x1000) / 4 >= events_.size()) return STATUS_INVALID_HANDLE;
  *event = events_[(handle - 0x1000) / 4];
  return STATUS_SUCCESS;
}

std::vector<uint8_t> ChannelBench::commandsReceived() const {
  std::vector<uint8_t> codes;
  for (const sim::ReceivedPacket &packet : mixer_->messages().received()) codes.push_back(packet.bytes[0]);
  return codes;
}

ChannelClient::ChannelClient(ChannelBench &bench)
    : bench_(bench),
      caller_(std::make_shared<kmsim::InProcessCaller>(
          [&bench](uint64_t handle, std::shared_ptr<kmsim::ExternalEvent> *event) {
            return bench.resolve(handle, event);
          })) {
  kmsim::ScopedCallerContext scope(caller_);
  EXPECT_EQ(kmsim::openFile(bench.device(), &file_), STATUS_SUCCESS);
}

ChannelClient::~ChannelClient() { close(); }

void ChannelClient::close() {
  if (file_ == nullptr) return;
  kmsim::ScopedCallerContext scope(caller_);
  kmsim::cleanupFile(file_);
  file_ = nullptr;
}

NTSTATUS ChannelClient::ioctl(ULONG code, const void *in, ULONG inLength, void *out, ULONG outLength, ULONG *bytes) {
  kmsim::ScopedCallerContext scope(caller_);
  ULONG returned = 0;
  const NTSTATUS status = kmsim::deviceIoControl(file_, code, in, inLength, out, outLength, &returned);
  if (bytes != nullptr) *bytes = returned;
  return status;
}

NTSTATUS ChannelClient::message(uint32_t id, uint32_t direction, const std::array<uint8_t, 64> &value,
                                DeviceMessageOut *out, ULONG *bytes) {
  DeviceMessageIn in{};
  in.id = id;
  in.direction = direction;
  std::copy(value.begin(), value.end(), in.value);
  DeviceMessageOut reply{};
  const NTSTATUS status = ioctl(kIoCtlDeviceMessage, &in, sizeof in, &reply, sizeof reply, bytes);
  if (out != nullptr) *out = reply;
  return status;
}

NTSTATUS ChannelClient::initBuffers() {
  InitBuffersIn in{bench_.createEvent()};
  InitBuffersOut out{};
  return ioctl(kIoCtlInitBuffers, &in, sizeof in, &out, sizeof out);
}

NTSTATUS ChannelClient::setupMidiEvent(uint64_t handle) {
  return ioctl(kIoCtlSetupMidiEvent, &handle, sizeof handle, nullptr, 0);
}

std::array<uint8_t, 64> valueBytes(std::initializer_list<uint8_t> bytes) {
  std::array<uint8_t, 64> value{};
  std::copy(bytes.begin(), bytes.end(), value.begin());
  return value;
}

std::array<uint8_t, 64> valueWord(uint32_t word) {
  std::array<uint8_t, 64> value{};
  writeLe32(value.data(), word);
  return value;
}

bool eventually(const std::function<bool()> &condition, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace messagetest
