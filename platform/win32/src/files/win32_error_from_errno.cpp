#include "files/win32_error_from_errno.h"

#include <errno.h>
#include <sys/stat.h>

#include "winerror.h"

namespace win32sim {

namespace {

bool parentFolderExists(const std::string &hostPath) {
  size_t slash = hostPath.find_last_of('/');
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : hostPath.substr(0, slash));
  struct stat st {};
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DWORD win32ErrorFromErrno(int err, const std::string &hostPath) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return hostPath.empty() || parentFolderExists(hostPath) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC: return ERROR_DISK_FULL;
    case EBUSY: return ERROR_BUSY;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace win32sim
