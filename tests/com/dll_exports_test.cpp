// The host module exports exactly the names the DLL declares: read from its dynamic symbol table.
#include <gtest/gtest.h>

#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "asio/dll_exports.h"

namespace {

// Defined global or weak symbols of the ELF64 file's .dynsym.
std::set<std::string> dynamicExports(const std::string &path) {
  // Reads the whole file into memory. A file that cannot be opened gives an empty image and so an
  // empty set.
  std::ifstream file(path, std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  const auto *header = reinterpret_cast<const Elf64_Ehdr *>(image.data());
  // The section offsets are used as stored, which takes the file to be ELF64 in this machine's
  // byte order.
  const auto *sections = reinterpret_cast<const Elf64_Shdr *>(image.data() + header->e_shoff);
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    // The sh_link of a dynamic symbol table names the string table that holds its symbol names.
    const Elf64_Shdr &strings = sections[sections[i].sh_link];
    const auto *symbols = reinterpret_cast<const Elf64_Sym *>(image.data() + sections[i].sh_offset);
    const size_t count = sections[i].sh_size / sizeof(Elf64_Sym);
    // Entry 0 of a symbol table is the reserved null symbol, so the scan starts at 1.
    for (size_t s = 1; s < count; ++s) {
      const int binding = ELF64_ST_BIND(symbols[s].st_info);
      // Undefined symbols are imports and local ones are hidden, so only defined global or weak
      // names count as exports.
      if (symbols[s].st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      names.insert(image.data() + strings.sh_offset + symbols[s].st_name);
    }
  }
  return names;
}

TEST(DllExports, OnlyTheComExportsTheProbeAndTheControlApiAreVisible) {
  // Comparing as sets makes the order and any repeats of the declared names irrelevant.
  const std::set<std::string> declared(std::begin(kDllExportNames), std::end(kDllExportNames));
  EXPECT_EQ(dynamicExports(ZV_ASIO_MODULE), declared);
}

}  // namespace
