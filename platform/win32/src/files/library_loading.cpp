// LoadLibraryA, FreeLibrary and GetProcAddress on the dynamic linker. A module's HMODULE is its
// image start (as modules.cpp reports it); dladdr turns it back into the loaded object.
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <windows.h>

#include <string>
#include <vector>

#include "win32sim/paths.h"

namespace {

bool exists(const std::string &path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool sameIgnoringCase(const std::string &a, const char *b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Windows file systems ignore case: "…\libquilasiozerovanta.so" (a registered path, lower-cased
// by its writer) names the file libQuilAsioZerovanta.so. Each component that does not exist as
// written is looked up in its folder without regard to case; the first match wins.
std::string resolveIgnoringCase(const std::string &path) {
  if (exists(path)) return path;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  std::string resolved = path.empty() || path[0] != '/' ? "." : "";
  for (const std::string &part : parts) {
    std::string next = resolved + "/" + part;
    if (!exists(next)) {
      DIR *folder = opendir(resolved.empty() ? "/" : resolved.c_str());
      if (folder == nullptr) return path;
      while (const dirent *entry = readdir(folder)) {
        if (sameIgnoringCase(part, entry->d_name)) {
          next = resolved + "/" + entry->d_name;
          break;
        }
      }
      closedir(folder);
    }
    resolved = next;
  }
  return resolved;
}

bool hasFolder(const char *name) {
  for (const char *c = name; *c != '\0'; ++c)
    if (*c == '\\' || *c == '/' || *c == ':') return true;
  return false;
}

// The linker's own handle of a loaded module, with one reference added (dlclose it), or null.
void *handleOf(HMODULE module) {
  if (module == nullptr) return nullptr;
  if (module == GetModuleHandleA(nullptr)) return dlopen(nullptr, RTLD_NOW);
  Dl_info info{};
  if (dladdr(module, &info) == 0 || info.dli_fbase != module || info.dli_fname == nullptr) return nullptr;
  return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

HMODULE baseOf(void *handle) {
  // Any symbol-free object still has its link map; its first loaded address is the image start.
  link_map *map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(map->l_ld), &info) == 0) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

}  // namespace

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
  if (lpLibFileName == nullptr || *lpLibFileName == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string target;
  if (hasFolder(lpLibFileName)) {
    target = resolveIgnoringCase(win32sim::hostPath(lpLibFileName));
    if (!exists(target)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
  } else if (HMODULE loaded = GetModuleHandleA(lpLibFileName)) {
    void *handle = handleOf(loaded);  // the reference this call adds
    if (handle == nullptr) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    return loaded;
  } else {
    std::string name = lpLibFileName;
    size_t dot = name.find_last_of('.');
    target = "lib" + (dot == std::string::npos ? name : name.substr(0, dot)) + ".so";
  }
  void *handle = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetLastError(hasFolder(lpLibFileName) ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  HMODULE base = baseOf(handle);
  if (base == nullptr) {
    dlclose(handle);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  return base;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  void *handle = handleOf(hLibModule);
  if (handle == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  dlclose(handle);  // the reference handleOf added
  dlclose(handle);  // the one LoadLibraryA added
  return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  void *handle = handleOf(hModule);
  if (handle == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void *symbol = lpProcName == nullptr ? nullptr : dlsym(handle, lpProcName);
  dlclose(handle);
  if (symbol == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

}  // extern "C"
