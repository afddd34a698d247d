// Subkey paths as callers give them: names separated by "\", relative to an open key.
#pragma once

#include <string>
#include <vector>

#include "minwindef.h"

namespace win32sim::registry {

// Longest key name and value name Windows accepts, in characters.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

// Splits path into its key names; null or "" gives none (the key itself). One trailing "\" is
// allowed; a leading "\" or an empty name between two separators is ERROR_BAD_PATHNAME, a name
// longer than kMaxKeyNameLength ERROR_INVALID_PARAMETER.
LONG splitKeyPath(const char *path, std::vector<std::string> &names);

}  // namespace win32sim::registry
