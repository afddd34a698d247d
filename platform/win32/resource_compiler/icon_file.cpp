// Splitting an icon file into its images and the group directory that names them by id.
#include <stdexcept>

#include "compiled_resource.h"

namespace rescomp {
namespace {

constexpr uint32_t kIconType = 3;        // RT_ICON
constexpr uint32_t kIconGroupType = 14;  // RT_GROUP_ICON

uint16_t word16(const std::vector<unsigned char> &b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t word32(const std::vector<unsigned char> &b, size_t at) { return word16(b, at) | (static_cast<uint32_t>(word16(b, at + 2)) << 16); }

void put16(std::vector<unsigned char> &b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}

}  // namespace

void addIconGroup(const ResourceName &name, const std::vector<unsigned char> &ico, uint32_t &nextIconId,
                  std::vector<CompiledResource> &out) {
  // ICONDIR: reserved 0, type 1, count; then 16-byte entries: width, height, colours, reserved,
  // planes, bit count, image size, image offset in the file.
  if (ico.size() < 6 || word16(ico, 0) != 0 || word16(ico, 2) != 1) throw std::runtime_error("not an icon file");
  const uint32_t count = word16(ico, 4);
  if (count == 0 || ico.size() < 6 + 16 * static_cast<size_t>(count)) throw std::runtime_error("icon file has no images");
  // GRPICONDIR: the same header, then 14-byte entries whose last field is the image's icon id.
  std::vector<unsigned char> group;
  put16(group, 0);
  put16(group, 1);
  put16(group, count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * static_cast<size_t>(i);
    const uint32_t size = word32(ico, entry + 8), offset = word32(ico, entry + 12);
    if (offset > ico.size() || size > ico.size() - offset) throw std::runtime_error("icon image lies outside the file");
    CompiledResource image;
    image.type.id = kIconType;
    image.name.id = nextIconId;
    image.data.assign(ico.begin() + offset, ico.begin() + offset + size);
    out.push_back(std::move(image));
    group.insert(group.end(), ico.begin() + static_cast<long>(entry), ico.begin() + static_cast<long>(entry) + 12);
    put16(group, nextIconId++);
  }
  CompiledResource directory;
  directory.type.id = kIconGroupType;
  directory.name = name;
  directory.data = std::move(group);
  out.push_back(std::move(directory));
}

}  // namespace rescomp
