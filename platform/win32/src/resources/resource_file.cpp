// A module file's resource block, read from its section without loading the module (as Windows
// maps a file for its resources only): the ELF section headers name the section.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "win32sim/module_resources.h"

namespace win32sim {

std::vector<unsigned char> readResourceBlockFromFile(const std::string &hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return {};
  const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf64_Ehdr header;
  if (file.size() < sizeof header) return {};
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
    return {};
  auto section = [&](size_t index, Elf64_Shdr &out) {
    const size_t at = header.e_shoff + index * sizeof(Elf64_Shdr);
    if (header.e_shoff > file.size() || at + sizeof out > file.size()) return false;
    std::memcpy(&out, file.data() + at, sizeof out);
    return out.sh_type == SHT_NOBITS || (out.sh_offset <= file.size() && out.sh_size <= file.size() - out.sh_offset);
  };
  Elf64_Shdr names;
  if (!section(header.e_shstrndx, names)) return {};
  const size_t wantedLength = std::strlen(kResourceSectionName) + 1;
  for (size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr s;
    if (!section(i, s) || s.sh_type != SHT_PROGBITS || s.sh_name >= names.sh_size ||
        names.sh_size - s.sh_name < wantedLength ||
        std::memcmp(file.data() + names.sh_offset + s.sh_name, kResourceSectionName, wantedLength) != 0)
      continue;
    std::vector<unsigned char> block(file.begin() + static_cast<long>(s.sh_offset),
                                     file.begin() + static_cast<long>(s.sh_offset + s.sh_size));
    uint32_t magic = 0;
    if (block.size() >= 8) std::memcpy(&magic, block.data(), sizeof magic);
    return magic == kResourceBlockMagic ? block : std::vector<unsigned char>{};
  }
  return {};
}

}  // namespace win32sim
