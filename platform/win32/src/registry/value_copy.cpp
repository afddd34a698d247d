#include "registry/value_copy.h"

#include <cstring>

#include "winerror.h"

namespace win32sim::registry {

LONG copyValueData(std::string_view data, BYTE *buffer, DWORD *size) {
  LONG rc = ERROR_SUCCESS;
  if (buffer != nullptr) {
    if (data.size() > *size)
      rc = ERROR_MORE_DATA;
    else if (!data.empty())
      std::memcpy(buffer, data.data(), data.size());
  }
  *size = static_cast<DWORD>(data.size());
  return rc;
}

}  // namespace win32sim::registry
