// Pool: every allocation carries a header with its size and tag, so frees are checked and what is
// still allocated can be listed by tag.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "kmsim/accounting.h"
#include "kmsim/bugcheck.h"
#include "pool_internal.h"
#include "wdm.h"

namespace kmsim {
namespace {

constexpr uint64_t kLiveMagic = 0x506F6F6C4C697665ull;   // "PoolLive"
constexpr uint64_t kFreedMagic = 0x506F6F6C46726565ull;  // "PoolFree"
constexpr unsigned char kFreshFill = 0xA5;

struct alignas(16) PoolHeader {
  uint64_t magic;
  size_t size;
  ULONG tag;
  PoolHeader *previous;
  PoolHeader *next;
};
static_assert(sizeof(PoolHeader) % 16 == 0);

struct PoolState {
  std::mutex mutex;
  PoolHeader *head = nullptr;
  size_t count = 0;
  std::map<ULONG, PoolTagUsage> byTag;
};

PoolState &pool() {
  static PoolState *state = new PoolState();
  return *state;
}

}  // namespace

void *poolAllocate(size_t bytes, ULONG tag) {
  auto *header = static_cast<PoolHeader *>(std::aligned_alloc(16, sizeof(PoolHeader) + ((bytes + 15) & ~size_t(15))));
  if (!header) return nullptr;
  header->magic = kLiveMagic;
  header->size = bytes;
  header->tag = tag;
  void *data = header + 1;
  std::memset(data, kFreshFill, bytes);
  PoolState &state = pool();
  std::lock_guard<std::mutex> lock(state.mutex);
  header->previous = nullptr;
  header->next = state.head;
  if (state.head) state.head->previous = header;
  state.head = header;
  ++state.count;
  PoolTagUsage &usage = state.byTag[tag];
  usage.tag = tag;
  ++usage.allocations;
  usage.bytes += bytes;
  return data;
}

void poolFree(void *data, const ULONG *expectedTag) {
  if (!data) {
    reportBug("ExFreePool(NULL)");
    return;
  }
  auto *header = static_cast<PoolHeader *>(data) - 1;
  if (header->magic != kLiveMagic) {
    reportBug(header->magic == kFreedMagic ? "pool memory was freed twice" : "ExFreePool of memory that is not pool");
    return;
  }
  if (expectedTag && *expectedTag != header->tag) {
    reportBug("ExFreePoolWithTag with a tag other than the allocation's");
    return;
  }
  PoolState &state = pool();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (header->previous) header->previous->next = header->next;
    else state.head = header->next;
    if (header->next) header->next->previous = header->previous;
    --state.count;
    PoolTagUsage &usage = state.byTag[header->tag];
    --usage.allocations;
    usage.bytes -= header->size;
    if (usage.allocations == 0) state.byTag.erase(header->tag);
  }
  header->magic = kFreedMagic;
  std::free(header);
}

size_t outstandingAllocations() {
  std::lock_guard<std::mutex> lock(pool().mutex);
  return pool().count;
}

std::vector<PoolTagUsage> poolUsage() {
  std::lock_guard<std::mutex> lock(pool().mutex);
  std::vector<PoolTagUsage> usage;
  for (const auto &entry : pool().byTag) usage.push_back(entry.second);
  return usage;
}

}  // namespace kmsim

using namespace kmsim;

extern "C" {

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
  // Paged pool may fault: APC_LEVEL at most; nonpaged pool up to DISPATCH_LEVEL.
  const bool paged = (PoolType & 1) != 0;
  if (!requireIrqlAtMost(paged ? APC_LEVEL : DISPATCH_LEVEL, "ExAllocatePoolWithTag")) return nullptr;
  if (shouldFail(Fault::PoolAllocation)) return nullptr;
  return poolAllocate(NumberOfBytes, Tag);
}

PVOID ExAllocatePool(POOL_TYPE PoolType, SIZE_T NumberOfBytes) {
  return ExAllocatePoolWithTag(PoolType, NumberOfBytes, 0x656E6F4E);  // 'None'
}

VOID ExFreePoolWithTag(PVOID P, ULONG Tag) { poolFree(P, &Tag); }

VOID ExFreePool(PVOID P) { poolFree(P, nullptr); }

}  // extern "C"
