/*
 * Computes the firmware CRC-32 one bit at a time in a left-shifting register: each input byte is
 * bit-reversed before entering the top, and the finalised form reflects and inverts the register
 * so it matches the standard CRC-32.
 */
#include "control/firmware_crc.h"

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;

uint8_t reverseByte(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1u) << (7 - i)));
  return r;
}

uint32_t reverseWord(uint32_t w) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i) r |= ((w >> i) & 1u) << (31 - i);
  return r;
}

}  // namespace

uint32_t uFirmwareCrc(const uint8_t *data, uint32_t length, bool finalise) {
  uint32_t reg = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) {
    reg ^= static_cast<uint32_t>(reverseByte(data[i])) << 24;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ kPolynomial : reg << 1;
  }
  // With finalise false the register is returned as it stands, so an empty input gives 0xFFFFFFFF.
  return finalise ? reverseWord(reg) ^ 0xFFFFFFFFu : reg;
}
