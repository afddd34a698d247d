// A module's resources, compiled into it. The resource compiler (resource_compiler/, called
// through zv_add_module_resources in CMake) turns a module's resource list into one read-only
// block in the module's section ".zv_resources" and a constructor that publishes the block here;
// FindResourceA finds a module's block by the module's HMODULE. The same block is read from a
// module file that is not loaded (GetFileVersionInfoA).
//
// Block layout, little-endian, every offset from the block's start:
//   u32 magic kResourceBlockMagic, u32 entry count,
//   entries: u32 type id, u32 type name offset, u32 name id, u32 name offset, u32 data offset,
//            u32 data size (an id of 0 means the entry is named by the zero-ended string at the
//            name offset; names are upper case, as resource compilers store them),
//   then the names and the data (each data item at a multiple of 8).
#pragma once

#include "minwindef.h"

#include <cstdint>
#include <string>
#include <vector>

namespace win32sim {

constexpr uint32_t kResourceBlockMagic = 0x5352565Au;  // "ZVRS"
constexpr const char *kResourceSectionName = ".zv_resources";

struct ResourceBlockEntry {
  uint32_t typeId;
  uint32_t typeNameOffset;
  uint32_t nameId;
  uint32_t nameOffset;
  uint32_t dataOffset;
  uint32_t dataSize;
};
static_assert(sizeof(ResourceBlockEntry) == 24);

// Called by a module's generated constructor and destructor.
void publishModuleResources(const unsigned char *block);
void withdrawModuleResources(const unsigned char *block);

// The published block of the module whose image starts at module, or nullptr.
const unsigned char *moduleResourceBlock(HMODULE module);

// One entry of a block: id or name of type and resource as FindResourceA takes them (an integer
// resource when IS_INTRESOURCE, "#123" for the id 123, else a name compared without case).
const ResourceBlockEntry *findResourceEntry(const unsigned char *block, const char *name, const char *type);
// Whether the block holds any resource of that type.
bool hasResourceType(const unsigned char *block, const char *type);
// Whether entry is one of the block's entries (an HRSRC handed back by a caller).
bool isEntryOf(const unsigned char *block, const ResourceBlockEntry *entry);

// The block carried in a module file (read from its section, without loading the module); empty
// when the file has none or cannot be read.
std::vector<unsigned char> readResourceBlockFromFile(const std::string &hostPath);

// The image of an icon handle (LoadIconA, LoadImageA): its size in pixels and its bytes, a PNG
// file or a device-independent bitmap as the icon resource holds them. False for a handle that
// is not a live icon.
struct IconImage {
  int width = 0;
  int height = 0;
  const unsigned char *bytes = nullptr;
  size_t size = 0;
};
bool iconImage(HICON icon, IconImage &image);

}  // namespace win32sim
