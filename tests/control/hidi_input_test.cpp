// Following the shared record's HIDI ring: which packets are new, and what a reader that fell more
// than a ring behind still gets.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "control/hidi_input.h"
#include "vorflux/asio_info_access.h"

namespace {

struct Row {
  uint32_t handled, written, first;
};

TEST(HidiInput, NewPacketsAreAtMostTheNewest1000) {
  auto info = std::make_unique<AsioInfo>();
  const Row rows[] = {
      {0, 0, 0},          // nothing new
      {0, 3, 0},          // three new
      {0, 1000, 0},       // a whole ring, nothing lost
      {0, 1005, 5},       // five lost: packets 6 to 1005 (numbers 5 to 1004) remain
      {10, 5000, 4000},   // far behind
      {0xFFFFFFFEu, 2, 0xFFFFFFFEu},  // the counts wrap together
  };
  for (const Row &row : rows) {
    asioinfo::writeWord(info.get(), offsetof(AsioInfo, hidiWriteCount), row.written);
    uint32_t handled = row.handled;
    const HidiPacketRange range = uTakeNewHidiPackets(info.get(), &handled);
    EXPECT_EQ(range.first, row.first) << row.handled << "->" << row.written;
    EXPECT_EQ(range.end, row.written);
    EXPECT_EQ(handled, row.written);
  }
}

TEST(HidiInput, PacketNumbersMapOntoTheRingSlots) {
  auto info = std::make_unique<AsioInfo>();
  EXPECT_EQ(asioinfo::hidiSlot(info.get(), 1003), reinterpret_cast<unsigned char *>(&info->hidiRing[3]));
  EXPECT_EQ(asioinfo::hidiSlot(info.get(), 999), reinterpret_cast<unsigned char *>(&info->hidiRing[999]));
}

}  // namespace
