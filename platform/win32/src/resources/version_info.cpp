// GetFileVersionInfoA and VerQueryValueA on the version resource that a module file carries. The
// caller's buffer holds the resource as stored (UTF-16 keys and strings), followed by room for
// the 8-bit copies of the strings that VerQueryValueA hands out: the copy of a string at byte
// offset o of the resource goes to twice o past its end (room for 3 bytes of UTF-8 per unit).
#include <limits.h>
#include <unistd.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "win32sim/module_resources.h"
#include "win32sim/paths.h"

namespace {

constexpr DWORD kRoomPerResourceByte = 3;

// The file's version resource, read from the file (a bare name may be a loaded module's).
std::vector<unsigned char> versionResource(LPCSTR fileName) {
  std::string path;
  if (fileName != nullptr && std::strpbrk(fileName, "\\/:") == nullptr) {
    if (HMODULE loaded = GetModuleHandleA(fileName)) {
      char full[PATH_MAX];
      if (GetModuleFileNameA(loaded, full, sizeof full) != 0) path = full;
    }
  }
  if (path.empty()) path = win32sim::hostPath(fileName);
  if (path.empty() || access(path.c_str(), R_OK) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return {};
  }
  const std::vector<unsigned char> block = win32sim::readResourceBlockFromFile(path);
  if (block.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return {};
  }
  const auto *entry = win32sim::findResourceEntry(block.data(), MAKEINTRESOURCEA(VS_VERSION_INFO), RT_VERSION);
  if (entry == nullptr || entry->dataOffset > block.size() || entry->dataSize > block.size() - entry->dataOffset ||
      entry->dataSize < 6) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return {};
  }
  return std::vector<unsigned char>(block.begin() + entry->dataOffset, block.begin() + entry->dataOffset + entry->dataSize);
}

uint16_t word16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// One node of the resource: its key, value and children, by offsets in the resource.
struct Node {
  size_t start, end, keyStart, valueStart, valueBytes, childrenStart;
  bool text;
  uint16_t valueLength;
};

bool readNode(const unsigned char *base, size_t limit, size_t at, Node &node) {
  if (at + 6 > limit) return false;
  const size_t length = word16(base + at);
  if (length < 6 || at + length > limit) return false;
  node.start = at;
  node.end = at + length;
  node.valueLength = word16(base + at + 2);
  node.text = word16(base + at + 4) == 1;
  node.keyStart = at + 6;
  size_t p = node.keyStart;
  while (p + 2 <= node.end && word16(base + p) != 0) p += 2;
  if (p + 2 > node.end) return false;
  node.valueStart = (p + 2 + 3) & ~size_t{3};
  node.valueBytes = node.text ? size_t{node.valueLength} * 2 : node.valueLength;
  if (node.valueStart + node.valueBytes > node.end) node.valueBytes = node.valueStart <= node.end ? node.end - node.valueStart : 0;
  node.childrenStart = (node.valueStart + node.valueBytes + 3) & ~size_t{3};
  return true;
}

bool keyIs(const unsigned char *base, const Node &node, const std::string &wanted) {
  size_t p = node.keyStart;
  for (char c : wanted) {
    const uint16_t unit = word16(base + p);
    auto lower = [](uint32_t ch) { return ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch; };
    if (unit == 0 || lower(unit) != lower(static_cast<unsigned char>(c))) return false;
    p += 2;
  }
  return word16(base + p) == 0;
}

// UTF-16 units to UTF-8, with the terminating zero; returns the bytes written.
size_t toUtf8(const unsigned char *units, size_t count, char *out) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t cp = word16(units + 2 * i);
    if (cp == 0) break;
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < count) {
      const uint32_t low = word16(units + 2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00), ++i;
    }
    if (cp < 0x80) {
      out[n++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      out[n++] = static_cast<char>(0xC0 | (cp >> 6));
      out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out[n++] = static_cast<char>(0xE0 | (cp >> 12));
      out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out[n++] = static_cast<char>(0xF0 | (cp >> 18));
      out[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out[n] = '\0';
  return n;
}

}  // namespace

extern "C" {

DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle != nullptr) *lpdwHandle = 0;
  const std::vector<unsigned char> resource = versionResource(lptstrFilename);
  return static_cast<DWORD>(resource.size() * (1 + kRoomPerResourceByte));
}

BOOL WINAPI GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData) {
  (void)dwHandle;
  if (lpData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<unsigned char> resource = versionResource(lptstrFilename);
  if (resource.empty()) return FALSE;
  if (dwLen < resource.size() * (1 + kRoomPerResourceByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(lpData, resource.data(), resource.size());
  // The stored length word bounds every later query to the resource itself.
  auto *bytes = static_cast<unsigned char *>(lpData);
  bytes[0] = static_cast<unsigned char>(resource.size());
  bytes[1] = static_cast<unsigned char>(resource.size() >> 8);
  return TRUE;
}

BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID *lplpBuffer, UINT *puLen) {
  if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr || puLen == nullptr) return FALSE;
  const auto *base = static_cast<const unsigned char *>(pBlock);
  const size_t size = word16(base);
  Node node;
  if (!readNode(base, size, 0, node)) return FALSE;
  for (const char *p = lpSubBlock; *p != '\0';) {
    while (*p == '\\') ++p;
    if (*p == '\0') break;
    const char *end = std::strchr(p, '\\');
    const std::string component = end != nullptr ? std::string(p, end) : std::string(p);
    p = end != nullptr ? end : p + component.size();
    bool found = false;
    for (size_t at = node.childrenStart; at < node.end && !found;) {
      Node child;
      if (!readNode(base, node.end, at, child)) return FALSE;
      if (keyIs(base, child, component)) {
        node = child;
        found = true;
      }
      at = (child.end + 3) & ~size_t{3};
    }
    if (!found) return FALSE;
  }
  if (node.valueBytes == 0) return FALSE;
  if (!node.text) {
    *lplpBuffer = const_cast<unsigned char *>(base + node.valueStart);
    *puLen = static_cast<UINT>(node.valueBytes);
    return TRUE;
  }
  char *copy = const_cast<char *>(reinterpret_cast<const char *>(base)) + size + 2 * node.valueStart;
  const size_t length = toUtf8(base + node.valueStart, node.valueBytes / 2, copy);
  *lplpBuffer = copy;
  *puLen = static_cast<UINT>(length + 1);
  return TRUE;
}

}  // extern "C"
