// What the kernel stand-in holds, so tests prove that a driver leaves nothing behind, and the
// faults it can be told to inject.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntdef.h"

namespace kmsim {

struct PoolTagUsage {
  ULONG tag;
  size_t allocations;
  size_t bytes;
};

// Pool allocations not yet freed (all tags; MDL structures included).
size_t outstandingAllocations();
std::vector<PoolTagUsage> poolUsage();

struct MemoryAccounting {
  size_t regions;           // page sets from MmAllocatePagesForMdl not yet freed
  size_t regionBytes;
  size_t systemMappings;    // mappings into system space still in place
  size_t userMappings;      // mappings into callers still in place
  size_t systemMappingsFreedWithPages;  // system mappings the driver left to MmFreePagesFromMdl
};
MemoryAccounting memoryAccounting();

// Event objects referenced by handle and not yet dereferenced.
size_t liveEventReferences();

// ExSetTimerResolution requests in force, and how many were made in all.
size_t timerResolutionRequestsInForce();
size_t timerResolutionRequestsMade();

enum class Fault {
  PoolAllocation,   // ExAllocatePoolWithTag returns NULL
  MdlAllocation,    // MmAllocatePagesForMdl returns NULL
  UserMapping,      // MmMapLockedPagesSpecifyCache(UserMode) returns NULL
  ObjectCreation,   // a framework object create call fails with STATUS_INSUFFICIENT_RESOURCES
};

// The nth next operation of that kind (1 = the very next) fails; once.
void failNth(Fault fault, unsigned nth);
// The nth next MmAllocatePagesForMdl describes `missingBytes` fewer bytes than asked; once.
void shortenNthMdl(unsigned nth, size_t missingBytes);
void clearFaults();

// For the stand-ins: consumes one operation of the kind and says whether it must fail.
bool shouldFail(Fault fault);

}  // namespace kmsim
