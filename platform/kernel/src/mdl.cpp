// Page sets from MmAllocatePagesForMdl: each is a memory file of exactly the size the MDL
// describes, so it can be mapped into system space (this process) and into callers (here or in
// other processes). The MDL carries a pointer to the platform's record of its pages.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <mutex>
#include <vector>

#include "faults_internal.h"
#include "irql.h"
#include "kmsim/accounting.h"
#include "kmsim/bugcheck.h"
#include "kmsim/caller_context.h"
#include "pool_internal.h"
#include "wdm.h"

namespace kmsim {
namespace {

constexpr ULONG kMdlPoolTag = 0x6C644D4B;  // 'KMdl'

struct UserMapping {
  CallerContext *caller;
  uint64_t address;
};

struct PageSet {
  int fd = -1;
  size_t size = 0;
  std::vector<void *> extraSystemMappings;
  std::vector<UserMapping> userMappings;
};

struct Totals {
  std::mutex mutex;
  MemoryAccounting accounting{};
};

Totals &totals() {
  static Totals *state = new Totals();
  return *state;
}

PageSet *&pageSetOf(PMDL mdl) { return *reinterpret_cast<PageSet **>(mdl + 1); }

PageSet *checkedPageSet(PMDL mdl, const char *call) {
  PageSet *pages = mdl ? pageSetOf(mdl) : nullptr;
  if (!pages) reportBug(std::string(call) + " on an MDL without pages");
  return pages;
}

void *mapIntoSystem(PageSet &pages) {
  void *address = mmap(nullptr, pages.size, PROT_READ | PROT_WRITE, MAP_SHARED, pages.fd, 0);
  return address == MAP_FAILED ? nullptr : address;
}

}  // namespace

MemoryAccounting memoryAccounting() {
  std::lock_guard<std::mutex> lock(totals().mutex);
  return totals().accounting;
}

}  // namespace kmsim

using namespace kmsim;

extern "C" {

PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, PHYSICAL_ADDRESS, SIZE_T TotalBytes) {
  if (!requireIrqlAtMost(APC_LEVEL, "MmAllocatePagesForMdl")) return nullptr;
  if (TotalBytes == 0 || TotalBytes > 0xFFFFFFFFull) return nullptr;
  if (shouldFail(Fault::MdlAllocation)) return nullptr;
  size_t shortfall = takeMdlShortfall();
  if (shortfall >= TotalBytes) return nullptr;
  size_t bytes = TotalBytes - shortfall;
  int fd = memfd_create("kernel-pages", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    close(fd);
    return nullptr;
  }
  auto *mdl = static_cast<PMDL>(poolAllocate(sizeof(MDL) + sizeof(PageSet *), kMdlPoolTag));
  if (!mdl) {
    close(fd);
    return nullptr;
  }
  std::memset(mdl, 0, sizeof(MDL));
  mdl->Size = static_cast<CSHORT>(sizeof(MDL) + sizeof(PageSet *));
  mdl->MdlFlags = MDL_PAGES_LOCKED | MDL_ALLOCATED_FIXED_SIZE;
  mdl->ByteCount = static_cast<ULONG>(bytes);
  auto *pages = new PageSet();
  pages->fd = fd;
  pages->size = bytes;
  pageSetOf(mdl) = pages;
  std::lock_guard<std::mutex> lock(totals().mutex);
  ++totals().accounting.regions;
  totals().accounting.regionBytes += bytes;
  return mdl;
}

VOID MmFreePagesFromMdl(PMDL MemoryDescriptorList) {
  PageSet *pages = checkedPageSet(MemoryDescriptorList, "MmFreePagesFromMdl");
  if (!pages) return;
  size_t systemUnmapped = 0;
  if (MemoryDescriptorList->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) {
    munmap(MemoryDescriptorList->MappedSystemVa, pages->size);
    MemoryDescriptorList->MappedSystemVa = nullptr;
    MemoryDescriptorList->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
    ++systemUnmapped;
  }
  for (void *address : pages->extraSystemMappings) {
    munmap(address, pages->size);
    ++systemUnmapped;
  }
  if (!pages->userMappings.empty()) {
    // The pages stay readable in those callers (the memory file lives on in their mappings),
    // but the driver can no longer unmap them.
    reportBug("MmFreePagesFromMdl of pages still mapped into a caller");
  }
  close(pages->fd);
  {
    std::lock_guard<std::mutex> lock(totals().mutex);
    MemoryAccounting &a = totals().accounting;
    a.systemMappings -= systemUnmapped;
    a.systemMappingsFreedWithPages += systemUnmapped;
    a.userMappings -= pages->userMappings.size();
    --a.regions;
    a.regionBytes -= pages->size;
  }
  delete pages;
  pageSetOf(MemoryDescriptorList) = nullptr;
  MemoryDescriptorList->ByteCount = 0;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode, MEMORY_CACHING_TYPE,
                                   PVOID, ULONG, ULONG) {
  PageSet *pages = checkedPageSet(MemoryDescriptorList, "MmMapLockedPagesSpecifyCache");
  if (!pages) return nullptr;
  if (AccessMode == KernelMode) {
    void *address = mapIntoSystem(*pages);
    if (!address) return nullptr;
    std::lock_guard<std::mutex> lock(totals().mutex);
    if (!(MemoryDescriptorList->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA)) {
      MemoryDescriptorList->MappedSystemVa = address;
      MemoryDescriptorList->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    } else {
      pages->extraSystemMappings.push_back(address);
    }
    ++totals().accounting.systemMappings;
    return address;
  }
  if (!requireIrqlAtMost(APC_LEVEL, "MmMapLockedPagesSpecifyCache into a caller (UserMode)")) return nullptr;
  std::shared_ptr<CallerContext> caller = CallerContext::current();
  if (!caller) {
    reportBug("a mapping into a caller was made outside any caller's context");
    return nullptr;
  }
  if (shouldFail(Fault::UserMapping)) return nullptr;
  uint64_t address = 0;
  if (!NT_SUCCESS(caller->mapRegion(pages->fd, pages->size, &address)) || address == 0) return nullptr;
  std::lock_guard<std::mutex> lock(totals().mutex);
  pages->userMappings.push_back({caller.get(), address});
  ++totals().accounting.userMappings;
  return reinterpret_cast<PVOID>(address);
}

VOID MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList) {
  PageSet *pages = checkedPageSet(MemoryDescriptorList, "MmUnmapLockedPages");
  if (!pages) return;
  std::shared_ptr<CallerContext> caller = CallerContext::current();
  auto address = reinterpret_cast<uint64_t>(BaseAddress);
  {
    std::lock_guard<std::mutex> lock(totals().mutex);
    MemoryAccounting &a = totals().accounting;
    if ((MemoryDescriptorList->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) && MemoryDescriptorList->MappedSystemVa == BaseAddress) {
      MemoryDescriptorList->MappedSystemVa = nullptr;
      MemoryDescriptorList->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
      --a.systemMappings;
      munmap(BaseAddress, pages->size);
      return;
    }
    auto extra = std::find(pages->extraSystemMappings.begin(), pages->extraSystemMappings.end(), BaseAddress);
    if (extra != pages->extraSystemMappings.end()) {
      pages->extraSystemMappings.erase(extra);
      --a.systemMappings;
      munmap(BaseAddress, pages->size);
      return;
    }
    auto user = std::find_if(pages->userMappings.begin(), pages->userMappings.end(), [&](const UserMapping &m) {
      return m.caller == caller.get() && m.address == address;
    });
    if (user != pages->userMappings.end()) {
      pages->userMappings.erase(user);
      --a.userMappings;
    } else {
      caller.reset();
    }
  }
  if (!caller) {
    reportBug("MmUnmapLockedPages of an address this MDL is not mapped at in the current caller");
    return;
  }
  requireIrqlAtMost(APC_LEVEL, "MmUnmapLockedPages of a caller's (user-space) mapping");
  caller->unmapRegion(address, pages->size);
}

PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority) {
  if (Mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return Mdl->MappedSystemVa;
  return MmMapLockedPagesSpecifyCache(Mdl, KernelMode, MmCached, nullptr, FALSE, Priority);
}

}  // extern "C"
