// The stored form of the firmware image the DLL carries: each byte XORed with a 256-byte key, so
// that the image is not kept as a plain file inside the module. This hides the image from casual
// inspection only; it protects nothing. The image's own checksums, checked before any update, are
// what guard its integrity.
#pragma once

#include <stdint.h>

// XORs byte i of buffer with byte (i mod 256) of the key (64 32-bit words, little-endian in memory
// order). Applying it twice restores the data.
void uScrambleEmbeddedFirmware(uint8_t *buffer, uint32_t length);
