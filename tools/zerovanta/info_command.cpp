// zerovanta info: what the mixer and its driver say about themselves, through device messages.
#include <cstdio>

#include "commands.h"
#include "control/device_messages.h"

namespace zerovanta {
namespace {

// The cached byte in the shared record is used when its valid flag is set; otherwise the reply's
// first byte is used. Any nonzero value means boot loader.
const char *bootStateText(const AsioInfo *info, bool queried, uint8_t replyByte) {
  if (!queried) return "unknown (query failed)";
  // The driver keeps the answer in the shared record; the reply carries it as well.
  const bool cached = info != nullptr && asioinfo::readByte(info, offsetof(AsioInfo, bootDeviceValid)) != 0;
  const uint8_t value = cached ? asioinfo::readByte(info, offsetof(AsioInfo, bootDeviceValue)) : replyByte;
  return value != 0 ? "boot loader" : "normal firmware";
}

}  // namespace

// Each query stands alone, so one failed message still leaves the others printed. Returns 1 when
// any query failed.
int runInfo(DeviceSession &session) {
  DeviceInterfaceWrapper *wrapper = session.wrapper();
  int failures = 0;
  uint32_t vendor = 0, product = 0, driverWord = 0, portWord = 0;
  const bool haveVendor = SendDeviceValue(wrapper, kDevMsgVendorId, kDevMsgGet, 0, &vendor);
  const bool haveProduct = SendDeviceValue(wrapper, kDevMsgProductId, kDevMsgGet, 0, &product);
  if (haveVendor && haveProduct) {
    // Only the low 16 bits of each reply word make up the USB id, printed as four hex digits each.
    std::printf("USB id:           %04x:%04x\n", vendor & 0xFFFF, product & 0xFFFF);
  } else {
    std::printf("USB id:           unknown (query failed)\n");
    ++failures;
  }
  if (SendDeviceValue(wrapper, kDevMsgDriverVersion, kDevMsgGet, 0, &driverWord)) {
    const DeviceVersion v = uDecodeDriverVersionWord(driverWord);
    std::printf("driver version:   %u.%u.0.%u\n", v.major, v.minor, v.build);
  } else {
    std::printf("driver version:   unknown (query failed)\n");
    ++failures;
  }
  uint8_t reply[kDeviceMessageReplyBytes] = {};
  if (SendDeviceMessage(wrapper, kDevMsgFirmwareVersion, kDevMsgGet, nullptr, reply)) {
    const DeviceVersion v = uDecodeFirmwareVersionReply(reply);
    std::printf("firmware version: %u.%u.0.%u\n", v.major, v.minor, v.build);
  } else {
    std::printf("firmware version: unknown (query failed)\n");
    ++failures;
  }
  uint8_t bootReply[kDeviceMessageReplyBytes] = {};
  const bool bootQueried = SendDeviceMessage(wrapper, kDevMsgBootDevice, kDevMsgGet, nullptr, bootReply);
  // A failed boot query is counted, and bootStateText still prints it as unknown.
  failures += bootQueried ? 0 : 1;
  std::printf("boot state:       %s\n", bootStateText(uGetAsioInfo(wrapper), bootQueried, bootReply[0]));
  if (SendDeviceValue(wrapper, kDevMsgUsbPortStatus, kDevMsgGet, 0, &portWord)) {
    const DevicePortStatus s = uDecodePortStatusWord(portWord);
    // An otherPort of 0 means no second port is in use.
    if (s.otherPort != 0) {
      std::printf("USB port:         this computer on port %u, port %u in use too\n", s.port, s.otherPort);
    } else {
      std::printf("USB port:         this computer on port %u, the other port unused\n", s.port);
    }
  } else {
    std::printf("USB port:         unknown (query failed)\n");
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace zerovanta
