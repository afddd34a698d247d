// Global memory: moveable blocks behind a small record, so that the handle stays the same while
// the block is reallocated, and locks are counted as Windows counts them.
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kGlobalMagic = 0x474C4F42;  // tells our records from stray pointers

struct GlobalBlock {
  uint32_t magic;
  UINT lockCount;
  SIZE_T size;
  void *data;
};

GlobalBlock *blockOf(HGLOBAL hMem) {
  auto *block = static_cast<GlobalBlock *>(hMem);
  if (block == nullptr || block->magic != kGlobalMagic) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return block;
}

}  // namespace

extern "C" {

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  if ((uFlags & GMEM_MOVEABLE) == 0 || (uFlags & ~static_cast<UINT>(GMEM_MOVEABLE | GMEM_ZEROINIT)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto *block = static_cast<GlobalBlock *>(std::malloc(sizeof(GlobalBlock)));
  void *data = std::calloc(1, dwBytes == 0 ? 1 : dwBytes);
  if (block == nullptr || data == nullptr) {
    std::free(block);
    std::free(data);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  *block = GlobalBlock{kGlobalMagic, 0, dwBytes, data};
  return block;
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
  GlobalBlock *block = blockOf(hMem);
  if (block == nullptr) return nullptr;
  ++block->lockCount;
  return block->data;
}

// FALSE once the block is unlocked (NO_ERROR then), as Windows reports it.
BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
  GlobalBlock *block = blockOf(hMem);
  if (block == nullptr) return FALSE;
  if (block->lockCount == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  --block->lockCount;
  if (block->lockCount == 0) SetLastError(NO_ERROR);
  return block->lockCount != 0;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
  GlobalBlock *block = blockOf(hMem);
  return block == nullptr ? 0 : block->size;
}

HGLOBAL WINAPI GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  GlobalBlock *block = blockOf(hMem);
  if (block == nullptr) return nullptr;
  if (block->lockCount != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void *data = std::realloc(block->data, dwBytes == 0 ? 1 : dwBytes);
  if (data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (dwBytes > block->size && (uFlags & GMEM_ZEROINIT) != 0) {
    std::memset(static_cast<char *>(data) + block->size, 0, dwBytes - block->size);
  }
  block->data = data;
  block->size = dwBytes;
  return hMem;
}

// NULL on success, as Windows does; the handle back when it is not ours.
HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
  GlobalBlock *block = blockOf(hMem);
  if (block == nullptr) return hMem;
  block->magic = 0;
  std::free(block->data);
  std::free(block);
  return nullptr;
}

}  // extern "C"
