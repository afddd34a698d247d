/*
 * Scrambles or restores the embedded firmware image in place by XORing it with a 256-byte key that
 * repeats along the buffer; one function serves both directions.
 */
#include "control/firmware_scramble.h"

namespace {

// Our own key; the image generator scrambles with this very function.
constexpr uint32_t kScrambleKey[64] = {
    0x0AD130B4u, 0x9E74038Cu, 0x5470F95Eu, 0x6433ED9Au, 0x846380DFu, 0xE2C3DE21u,
    0x6C46859Bu, 0xC9ED1501u, 0x66B18B30u, 0x6F07C99Eu, 0xC5CE81DEu, 0xE46750E4u,
    0x9590B623u, 0xBF906A52u, 0x4074BA78u, 0x6B4FE27Du, 0x2F165488u, 0x746A0A8Bu,
    0xD8216AF5u, 0x099C3158u, 0xD313C60Fu, 0x678E4166u, 0x049F42B2u, 0xA3A71FF0u,
    0x0C3B43DCu, 0xBDEA7A63u, 0xE2FD856Au, 0x2FD4B96Du, 0x96EDCDCDu, 0x5DE0DA5Eu,
    0xE22F5B4Du, 0xE5C3491Cu, 0x9F697330u, 0x4679A92Cu, 0xC57E9A09u, 0xB5EC6A83u,
    0x1CD2B36Eu, 0xC2FD8D68u, 0xA9F89F9Fu, 0xA7FE83DAu, 0x95FBB3DEu, 0x6D0AEE77u,
    0xCD73E698u, 0xCED6F6C0u, 0xCB88D71Cu, 0x8F40B876u, 0x40BF0A7Fu, 0x496B39E8u,
    0xF86B2210u, 0x2A610794u, 0x81486A39u, 0x1EDF354Eu, 0x26A285ABu, 0x3DFE2308u,
    0x6357DDFCu, 0x628C4111u, 0x5E2A96CEu, 0x9E8C5D65u, 0x6425AB28u, 0x72DCBAB3u,
    0x97BA55A4u, 0x6233E256u, 0x8A8408D7u, 0x553A451Eu,
};

// Returns key byte (index mod 256), taking the bytes of each word low byte first. For example,
// index 261 masks to 5, which is word 1, shifted by 8: the second-lowest byte of word 1.
uint8_t keyByte(uint32_t index) {
  const uint32_t word = kScrambleKey[(index & 0xFF) / 4];
  return static_cast<uint8_t>(word >> (8 * (index % 4)));
}

}  // namespace

void uScrambleEmbeddedFirmware(uint8_t *buffer, uint32_t length) {
  // A length of 0 leaves buffer untouched; any length works because the key position wraps every
  // 256 bytes.
  for (uint32_t i = 0; i < length; ++i) buffer[i] ^= keyByte(i);
}
