// The resource blocks that loaded modules publish, and lookups in one block.
#include <windows.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "win32sim/module_resources.h"

namespace win32sim {
namespace {

std::mutex gLock;
std::vector<const unsigned char *> gBlocks;

uint32_t word(const unsigned char *block, size_t offset) {
  uint32_t value;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameName(const char *stored, const char *wanted) {
  for (; *stored != '\0' && *wanted != '\0'; ++stored, ++wanted)
    if (upper(*stored) != upper(*wanted)) return false;
  return *stored == *wanted;
}

// Does the entry's id or name (at idField, nameField) match what the caller gave?
bool matches(const unsigned char *block, uint32_t id, uint32_t nameOffset, const char *wanted) {
  if (IS_INTRESOURCE(wanted)) return id != 0 && id == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(wanted));
  if (wanted[0] == '#') {
    // "#200" is the integer resource 200, as resource compilers and the loader read it.
    uint32_t number = 0;
    const char *digit = wanted + 1;
    if (*digit == '\0') return false;
    for (; *digit >= '0' && *digit <= '9' && number <= 0xFFFF; ++digit) number = number * 10 + static_cast<uint32_t>(*digit - '0');
    return *digit == '\0' && id != 0 && id == number;
  }
  return id == 0 && sameName(reinterpret_cast<const char *>(block + nameOffset), wanted);
}

}  // namespace

void publishModuleResources(const unsigned char *block) {
  if (block == nullptr || word(block, 0) != kResourceBlockMagic) return;
  std::lock_guard<std::mutex> hold(gLock);
  gBlocks.push_back(block);
}

void withdrawModuleResources(const unsigned char *block) {
  std::lock_guard<std::mutex> hold(gLock);
  std::erase(gBlocks, block);
}

const unsigned char *moduleResourceBlock(HMODULE module) {
  std::lock_guard<std::mutex> hold(gLock);
  for (const unsigned char *block : gBlocks) {
    HMODULE owner = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(block), &owner) &&
        owner == module)
      return block;
  }
  return nullptr;
}

const ResourceBlockEntry *findResourceEntry(const unsigned char *block, const char *name, const char *type) {
  if (block == nullptr || name == nullptr || type == nullptr) return nullptr;
  const uint32_t count = word(block, 4);
  const auto *entries = reinterpret_cast<const ResourceBlockEntry *>(block + 8);
  for (uint32_t i = 0; i < count; ++i) {
    const ResourceBlockEntry &e = entries[i];
    if (matches(block, e.typeId, e.typeNameOffset, type) && matches(block, e.nameId, e.nameOffset, name)) return &e;
  }
  return nullptr;
}

bool hasResourceType(const unsigned char *block, const char *type) {
  if (block == nullptr || type == nullptr) return false;
  const uint32_t count = word(block, 4);
  const auto *entries = reinterpret_cast<const ResourceBlockEntry *>(block + 8);
  for (uint32_t i = 0; i < count; ++i)
    if (matches(block, entries[i].typeId, entries[i].typeNameOffset, type)) return true;
  return false;
}

bool isEntryOf(const unsigned char *block, const ResourceBlockEntry *entry) {
  if (block == nullptr || entry == nullptr) return false;
  const auto *first = reinterpret_cast<const ResourceBlockEntry *>(block + 8);
  const uint32_t count = word(block, 4);
  for (uint32_t i = 0; i < count; ++i)
    if (first + i == entry) return true;
  return false;
}

}  // namespace win32sim
