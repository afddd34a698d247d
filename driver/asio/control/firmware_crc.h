// The one checksum routine of firmware images: a bitwise CRC-32 (polynomial 0x04C11DB7, register
// preset to all ones, bytes fed bit-reversed into the top of the register). Shared by the DLL, the
// image generator and the validator's fuzzer.
#pragma once

#include <stdint.h>

// finalise true: the register bit-reversed and inverted, the standard CRC-32 ("123456789" gives
// 0xCBF43926), used for an image's payload checksum. finalise false: the raw register ("123456789"
// gives 0x9B63D02C, no bytes give 0xFFFFFFFF), used for the section checksums.
uint32_t uFirmwareCrc(const uint8_t *data, uint32_t length, bool finalise);
