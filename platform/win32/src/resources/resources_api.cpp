// FindResourceA and its kin on the resource blocks that modules carry. An HRSRC is the address of
// the resource's entry in its module's block; the data is the block's own read-only memory.
#include <windows.h>

#include <cstddef>

#include "win32sim/module_resources.h"

namespace {

// The module's published entry that a caller's HRSRC names, with the module's block.
const win32sim::ResourceBlockEntry *entryOf(HMODULE module, HRSRC resource, const unsigned char *&block) {
  block = win32sim::moduleResourceBlock(module != nullptr ? module : GetModuleHandleA(nullptr));
  const auto *entry = reinterpret_cast<const win32sim::ResourceBlockEntry *>(resource);
  return win32sim::isEntryOf(block, entry) ? entry : nullptr;
}

std::nullptr_t fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

}  // namespace

extern "C" {

HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
  HMODULE module = hModule != nullptr ? hModule : GetModuleHandleA(nullptr);
  if (lpName == nullptr || lpType == nullptr) return fail(ERROR_INVALID_PARAMETER);
  const unsigned char *block = win32sim::moduleResourceBlock(module);
  if (block == nullptr) {
    char path[2];
    const bool isModule = GetModuleFileNameA(module, path, sizeof path) != 0;
    return fail(isModule ? ERROR_RESOURCE_DATA_NOT_FOUND : ERROR_MOD_NOT_FOUND);
  }
  if (const auto *entry = win32sim::findResourceEntry(block, lpName, lpType))
    return reinterpret_cast<HRSRC>(const_cast<win32sim::ResourceBlockEntry *>(entry));
  return fail(win32sim::hasResourceType(block, lpType) ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
}

HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) {
  const unsigned char *block = nullptr;
  const auto *entry = entryOf(hModule, hResInfo, block);
  if (entry == nullptr) return fail(ERROR_RESOURCE_DATA_NOT_FOUND);
  return const_cast<unsigned char *>(block + entry->dataOffset);
}

LPVOID WINAPI LockResource(HGLOBAL hResData) { return hResData; }

DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  const unsigned char *block = nullptr;
  const auto *entry = entryOf(hModule, hResInfo, block);
  if (entry == nullptr) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return entry->dataSize;
}

BOOL WINAPI FreeResource(HGLOBAL hResData) {
  (void)hResData;
  return FALSE;
}

}  // extern "C"
