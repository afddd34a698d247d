// Access to the asioInfo words that several processes and the driver touch at the same time. The
// driver, the DLL and the tools all go through these functions, so every shared word is read and
// written one way.
//
// asioInfo is packed, so words such as asioBlockCount (offset 821) stand at odd addresses. The
// ReadAcquire/WriteRelease and Interlocked families compile to single instructions on x86-64 (a
// move for loads and stores, a locked instruction for exchanges), which are atomic as long as the
// word does not straddle a cache line. None of the words the driver writes does, except
// blockMixCount[0], where the driver only ever stores 0; some clientDeadline words do, and a torn
// read there costs at most one boost decision.
//
// Include the platform first: <ntddk.h> in the kernel, <windows.h> in user mode. Both offer these
// families under the same names.
#pragma once

#include "vorflux/driver_interface.h"

namespace asioinfo {

// The address of a field at `offset`, typed for the access family that reads it. Offsets rather
// than member addresses: a packed member's address may not be taken as an aligned pointer.
template <typename T>
inline volatile T *at(AsioInfo *info, size_t offset) {
  return reinterpret_cast<volatile T *>(reinterpret_cast<unsigned char *>(info) + offset);
}
template <typename T>
inline const volatile T *at(const AsioInfo *info, size_t offset) {
  return reinterpret_cast<const volatile T *>(reinterpret_cast<const unsigned char *>(info) + offset);
}

// ---- the block clock: written by the driver at each boundary, followed by every client ----

// Published with release order after the record halves and the mix-count entry it covers.
inline ULONG64 blockCount(const AsioInfo *info) {
  return static_cast<ULONG64>(ReadAcquire64(at<LONG64>(info, offsetof(AsioInfo, asioBlockCount))));
}
inline void setBlockCount(AsioInfo *info, ULONG64 value) {
  WriteRelease64(at<LONG64>(info, offsetof(AsioInfo, asioBlockCount)), static_cast<LONG64>(value));
}
inline ULONG64 lastBlockTime(const AsioInfo *info) {
  return static_cast<ULONG64>(ReadAcquire64(at<LONG64>(info, offsetof(AsioInfo, lastBlockTime))));
}
inline void setLastBlockTime(AsioInfo *info, ULONG64 value) {
  WriteRelease64(at<LONG64>(info, offsetof(AsioInfo, lastBlockTime)), static_cast<LONG64>(value));
}

// ---- per-client boost deadline: written by the client of the slot, read by the driver ----

inline ULONG64 clientDeadline(const AsioInfo *info, ULONG slot) {
  return static_cast<ULONG64>(
      ReadNoFence64(at<LONG64>(info, offsetof(AsioInfo, clientDeadline) + sizeof(ULONG64) * slot)));
}
inline void setClientDeadline(AsioInfo *info, ULONG slot, ULONG64 value) {
  WriteNoFence64(at<LONG64>(info, offsetof(AsioInfo, clientDeadline) + sizeof(ULONG64) * slot),
                 static_cast<LONG64>(value));
}

// ---- output mixing: clients count their contributions per ring block, the driver clears ----

inline ULONG blockMixCount(const AsioInfo *info, ULONG ringBlock) {
  return static_cast<ULONG>(ReadAcquire(at<LONG>(info, offsetof(AsioInfo, blockMixCount) + sizeof(ULONG) * ringBlock)));
}
inline void clearBlockMixCount(AsioInfo *info, ULONG ringBlock) {
  WriteRelease(at<LONG>(info, offsetof(AsioInfo, blockMixCount) + sizeof(ULONG) * ringBlock), 0);
}

// A client's contribution to ring block `ringBlock`: adds 1 and returns the count before it.
//
// blockMixCount[0] (offsets 829..832) straddles the cache line that ends at 832. A locked
// instruction on a word that crosses a line is a split lock: the processor still makes it atomic,
// but only by locking the whole memory bus, which stalls every core for thousands of cycles, and
// operating systems that detect split locks slow down or kill the offender (Linux throttles the
// task by default). So entry 0 is counted through the aligned 8-byte word at offset 824, which
// holds its three low bytes (829..831) in bits 40..63: counts never exceed the number of clients
// (at most kClientSlots), so the top byte at 832 stays 0 and no carry reaches it. The other bits
// of that word (the top of asioBlockCount, 824..828) are left as they are: a locked add of
// 1 << 40 touches only bits 40..63, and the driver's store of asioBlockCount lies within the same
// line, so each sees the other whole. Entries 1..14 lie within one line each and take a plain
// locked add.
inline constexpr size_t kMixCountZeroHostWord = 824;
inline constexpr unsigned kMixCountZeroShift = 8 * (offsetof(AsioInfo, blockMixCount) - kMixCountZeroHostWord);
static_assert(offsetof(AsioInfo, blockMixCount) % 64 == 61, "entry 0 straddles a cache line as described");
static_assert(kMixCountZeroHostWord % 8 == 0 && kMixCountZeroShift == 40);

inline ULONG addBlockMixCount(AsioInfo *info, ULONG ringBlock) {
  if (ringBlock == 0) {
    const LONG64 before = InterlockedExchangeAdd64(at<LONG64>(info, kMixCountZeroHostWord), LONG64{1} << kMixCountZeroShift);
    return static_cast<ULONG>((static_cast<ULONG64>(before) >> kMixCountZeroShift) & 0xFFFFFFu);
  }
  return static_cast<ULONG>(
      InterlockedExchangeAdd(at<LONG>(info, offsetof(AsioInfo, blockMixCount) + sizeof(ULONG) * ringBlock), 1));
}
// The client that completed a block leaves its count at 0 (entry 0 again through the aligned word).
inline void resetBlockMixCount(AsioInfo *info, ULONG ringBlock) {
  if (ringBlock == 0) {
    volatile LONG64 *word = at<LONG64>(info, kMixCountZeroHostWord);
    const LONG64 keep = (LONG64{1} << kMixCountZeroShift) - 1;
    LONG64 seen = ReadAcquire64(word);
    for (;;) {
      const LONG64 found = InterlockedCompareExchange64(word, seen & keep, seen);
      if (found == seen) return;
      seen = found;
    }
  }
  WriteRelease(at<LONG>(info, offsetof(AsioInfo, blockMixCount) + sizeof(ULONG) * ringBlock), 0);
}

// ---- slips: clients add, the driver takes the sum and leaves 0 in one exchange ----

inline void addUserSlips(AsioInfo *info, LONG blocks) {
  InterlockedExchangeAdd(at<LONG>(info, offsetof(AsioInfo, userSlipAccumulator)), blocks);
}
inline LONG takeUserSlips(AsioInfo *info) {
  return InterlockedExchange(at<LONG>(info, offsetof(AsioInfo, userSlipAccumulator)), 0);
}

// ---- the tail area of the playback ring: the driver requests, the client that fills it clears ----

inline LONG tailRequestBytes(const AsioInfo *info) {
  return ReadAcquire(at<LONG>(info, offsetof(AsioInfo, tailRequestBytes)));
}
inline void setTailRequestBytes(AsioInfo *info, LONG value) {
  WriteRelease(at<LONG>(info, offsetof(AsioInfo, tailRequestBytes)), value);
}

// The tail copy's progress: written by the client that fills the ring block the tail belongs to.
inline ULONG tailActive(const AsioInfo *info) { return static_cast<ULONG>(ReadAcquire(at<LONG>(info, offsetof(AsioInfo, tailActive)))); }
inline void setTailActive(AsioInfo *info, ULONG value) { WriteRelease(at<LONG>(info, offsetof(AsioInfo, tailActive)), static_cast<LONG>(value)); }
inline ULONG tailOffset(const AsioInfo *info) { return static_cast<ULONG>(ReadAcquire(at<LONG>(info, offsetof(AsioInfo, tailOffset)))); }
inline void setTailOffset(AsioInfo *info, ULONG value) { WriteRelease(at<LONG>(info, offsetof(AsioInfo, tailOffset)), static_cast<LONG>(value)); }
inline ULONG tailRemaining(const AsioInfo *info) { return static_cast<ULONG>(ReadAcquire(at<LONG>(info, offsetof(AsioInfo, tailRemaining)))); }
inline void setTailRemaining(AsioInfo *info, ULONG value) { WriteRelease(at<LONG>(info, offsetof(AsioInfo, tailRemaining)), static_cast<LONG>(value)); }

// ---- words and switches one side writes and the other reads ----

inline ULONG readWord(const AsioInfo *info, size_t offset) { return static_cast<ULONG>(ReadAcquire(at<LONG>(info, offset))); }
inline void writeWord(AsioInfo *info, size_t offset, ULONG value) {
  WriteRelease(at<LONG>(info, offset), static_cast<LONG>(value));
}
inline UCHAR readByte(const AsioInfo *info, size_t offset) { return static_cast<UCHAR>(ReadAcquire8(at<CHAR>(info, offset))); }
inline void writeByte(AsioInfo *info, size_t offset, UCHAR value) {
  WriteRelease8(at<CHAR>(info, offset), static_cast<CHAR>(value));
}

// The driver sets deviceGone before it wakes anyone, so a woken client that reads it sees 1.
inline bool deviceGone(const AsioInfo *info) { return readByte(info, offsetof(AsioInfo, deviceGone)) != 0; }
inline void setDeviceGone(AsioInfo *info) { writeByte(info, offsetof(AsioInfo, deviceGone), 1); }
inline bool streamingEnabled(const AsioInfo *info) { return readWord(info, offsetof(AsioInfo, isStreamingEnabled)) != 0; }

// ---- the HIDI ring: the driver fills a slot, then counts it; readers follow the count ----

// Acquire order: the slots below the count read as the driver filled them (a slot may be refilled
// meanwhile when a reader falls more than kHidiRingEntries behind).
inline ULONG hidiWriteCount(const AsioInfo *info) { return readWord(info, offsetof(AsioInfo, hidiWriteCount)); }

// Slot of HIDI packet number `packet` (its count value): packet k lives in slot k mod 1000.
inline unsigned char *hidiSlot(AsioInfo *info, ULONG packet) {
  return reinterpret_cast<unsigned char *>(info) + offsetof(AsioInfo, hidiRing) +
         static_cast<size_t>(packet % kHidiRingEntries) * kHidiSlotBytes;
}

// ---- port status: the driver files 'I'/'F' packets and counts them ----

inline ULONG portStatusChangeCount(const AsioInfo *info) { return readWord(info, offsetof(AsioInfo, portStatusChangeCount)); }
inline UCHAR portStatus(const AsioInfo *info, ULONG port) { return readByte(info, offsetof(AsioInfo, portStatus) + port); }
inline void setPortStatus(AsioInfo *info, ULONG port, UCHAR value) {
  writeByte(info, offsetof(AsioInfo, portStatus) + port, value);
}

// ---- settings the DLL writes for the driver and for other processes ----

inline void setMidiChannels(AsioInfo *info, ULONG in, ULONG out) {
  writeWord(info, offsetof(AsioInfo, midiInChannel), in);
  writeWord(info, offsetof(AsioInfo, midiOutChannel), out);
}
inline bool bootDeviceValid(const AsioInfo *info) { return readByte(info, offsetof(AsioInfo, bootDeviceValid)) != 0; }
inline bool bootDeviceValue(const AsioInfo *info) { return readByte(info, offsetof(AsioInfo, bootDeviceValue)) != 0; }
inline bool settingsInitialized(const AsioInfo *info) {
  return readByte(info, offsetof(AsioInfo, settingsInitialized)) != 0;
}
inline void setSettingsInitialized(AsioInfo *info, bool value) {
  writeByte(info, offsetof(AsioInfo, settingsInitialized), value ? 1 : 0);
}

// ---- statistics: the driver keeps adding; a reader copies all words, then clears them ----

inline void takeStats(AsioInfo *info, ULONG *out) {
  for (ULONG i = 0; i < kStatsWords; ++i) out[i] = readWord(info, offsetof(AsioInfo, stats) + 4 * i);
  for (ULONG i = 0; i < kStatsWords; ++i) writeWord(info, offsetof(AsioInfo, stats) + 4 * i, 0);
}

}  // namespace asioinfo
