// One resource as the resource compiler puts it into a module's block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rescomp {

// A type or resource name: an integer id, or (id 0) a name kept in upper case.
struct ResourceName {
  uint32_t id = 0;
  std::string name;
};

// "200" is the id 200, anything else a name.
ResourceName parseResourceName(const std::string &text);

struct CompiledResource {
  ResourceName type;
  ResourceName name;
  std::vector<unsigned char> data;
};

std::vector<unsigned char> readWholeFile(const std::string &path);

// An icon file (.ico) as the resource compilers store it: each image as an RT_ICON resource with
// the next free icon id (nextIconId counts up), and the group directory as RT_GROUP_ICON under
// the given name. Throws std::runtime_error for a file that is no icon file.
void addIconGroup(const ResourceName &name, const std::vector<unsigned char> &icoFile, uint32_t &nextIconId,
                  std::vector<CompiledResource> &out);

// A VERSIONINFO statement of a resource script (the fixed statements, then BLOCK and VALUE lines
// between BEGIN and END) turned into the binary version resource. Throws std::runtime_error with
// the reason for a script it cannot read.
std::vector<unsigned char> compileVersionInfo(const std::string &script);

}  // namespace rescomp
