// The basic types live in the shared minwindef.h; this name stays for code that still includes it,
// also with only this folder on its path (hence the relative path).
#pragma once

#include "../../../shared/include/minwindef.h"
