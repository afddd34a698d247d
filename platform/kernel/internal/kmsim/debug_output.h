// What drivers printed with DbgPrintEx: the last lines, kept for tests to read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kmsim {

// Lines kept; older ones are dropped first.
inline constexpr size_t kDebugOutputLines = 256;

// The lines kept, oldest first, each without its line end.
std::vector<std::string> debugOutput();
void clearDebugOutput();

}  // namespace kmsim
