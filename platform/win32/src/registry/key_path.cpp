#include "registry/key_path.h"

#include <string_view>

#include "winerror.h"

namespace win32sim::registry {

LONG splitKeyPath(const char *path, std::vector<std::string> &names) {
  names.clear();
  if (path == nullptr || path[0] == '\0') return ERROR_SUCCESS;
  std::string_view rest(path);
  if (rest.front() == '\\') return ERROR_BAD_PATHNAME;
  if (rest.back() == '\\') rest.remove_suffix(1);
  while (true) {
    size_t sep = rest.find('\\');
    std::string_view name = rest.substr(0, sep);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    if (name.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    names.emplace_back(name);
    if (sep == std::string_view::npos) return ERROR_SUCCESS;
    rest.remove_prefix(sep + 1);
  }
}

}  // namespace win32sim::registry
