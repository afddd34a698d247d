// Everything the install step could touch in a root folder, as one comparable text: the files
// below the root (content and modification time; the registry hive and the daemon's folder left
// out) and the HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT trees with every value.
#pragma once

#include <string>

namespace zvtest {

std::string snapshotRoot(const std::string &root);

}  // namespace zvtest
