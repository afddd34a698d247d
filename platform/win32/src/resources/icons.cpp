// Icons from a module's icon groups. An HICON is the address of an icon record of the stand-in's
// own; the image bytes are copied out of the module, so an icon outlives an unloaded module as a
// shared icon outlives it on Windows until the process ends.
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "win32sim/module_resources.h"

namespace {

// The system's large icon size (GetSystemMetrics SM_CXICON and SM_CYICON).
constexpr int kSystemIconSize = 32;

struct Icon {
  int width;
  int height;
  std::vector<unsigned char> bytes;
};

std::mutex gLock;
std::set<const Icon *> gOwnedIcons;  // the callers' icons, until DestroyIcon
// Shared icons by (module, group name, width, height); a named group is kept by its name.
std::map<std::tuple<HMODULE, uintptr_t, std::string, int, int>, std::unique_ptr<Icon>> gSharedIcons;

uint16_t word16(const unsigned char *b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }

// An entry of a group directory reads 0 for 256 pixels.
int pixels(unsigned char stored) { return stored == 0 ? 256 : stored; }

// Of a group's images, the id of the one of exactly cx by cy, else the smallest larger one, else
// the largest; cx 0 takes the first image's size.
int chooseImage(const unsigned char *group, DWORD size, int cx, int cy) {
  if (size < 6 || word16(group + 2) != 1) return -1;
  const int count = word16(group + 4);
  if (count == 0 || size < 6 + 14u * static_cast<unsigned>(count)) return -1;
  if (cx == 0 || cy == 0) {
    cx = pixels(group[6]);
    cy = pixels(group[7]);
  }
  int exact = -1, larger = -1, largest = -1, largerArea = 0, largestArea = 0;
  for (int i = 0; i < count; ++i) {
    const unsigned char *e = group + 6 + 14 * i;
    const int w = pixels(e[0]), h = pixels(e[1]), id = word16(e + 12), area = w * h;
    if (w == cx && h == cy && exact < 0) exact = id;
    if (w >= cx && h >= cy && (larger < 0 || area < largerArea)) {
      larger = id;
      largerArea = area;
    }
    if (largest < 0 || area > largestArea) {
      largest = id;
      largestArea = area;
    }
  }
  return exact >= 0 ? exact : larger >= 0 ? larger : largest;
}

// PNG images give their size in their header; a bitmap image in its BITMAPINFOHEADER (whose
// height counts the colour and the mask rows).
bool imageSize(const unsigned char *b, DWORD size, int &width, int &height) {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto big32 = [](const unsigned char *p) { return static_cast<int>((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]); };
  if (size >= 24 && std::memcmp(b, kPng, 8) == 0) {
    width = big32(b + 16);
    height = big32(b + 20);
    return width > 0 && height > 0;
  }
  if (size >= 12) {
    int32_t w, h;
    std::memcpy(&w, b + 4, 4);
    std::memcpy(&h, b + 8, 4);
    width = w;
    height = h / 2;
    return width > 0 && height > 0;
  }
  return false;
}

std::unique_ptr<Icon> loadIcon(HMODULE module, LPCSTR name, int cx, int cy) {
  HRSRC groupInfo = FindResourceA(module, name, RT_GROUP_ICON);
  if (groupInfo == nullptr) return nullptr;
  const auto *group = static_cast<const unsigned char *>(LockResource(LoadResource(module, groupInfo)));
  const int id = chooseImage(group, SizeofResource(module, groupInfo), cx, cy);
  HRSRC imageInfo = id > 0 ? FindResourceA(module, MAKEINTRESOURCEA(id), RT_ICON) : nullptr;
  if (imageInfo == nullptr) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  const auto *bytes = static_cast<const unsigned char *>(LockResource(LoadResource(module, imageInfo)));
  const DWORD size = SizeofResource(module, imageInfo);
  auto icon = std::make_unique<Icon>();
  if (!imageSize(bytes, size, icon->width, icon->height)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  icon->bytes.assign(bytes, bytes + size);
  return icon;
}

HICON sharedIcon(HMODULE module, LPCSTR name, int cx, int cy) {
  if (module == nullptr) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // One resource, one shared icon: "#7" and MAKEINTRESOURCEA(7) name the same group.
  uintptr_t id = IS_INTRESOURCE(name) ? reinterpret_cast<uintptr_t>(name) : 0;
  std::string named;
  if (id == 0) {
    char *end = nullptr;
    const unsigned long number = name[0] == '#' ? std::strtoul(name + 1, &end, 10) : 0;
    if (end != nullptr && end != name + 1 && *end == '\0' && number <= 0xFFFF)
      id = number;
    else
      for (const char *c = name; *c != '\0'; ++c) named += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  }
  const auto key = std::make_tuple(module, id, named, cx, cy);
  std::lock_guard<std::mutex> hold(gLock);
  auto found = gSharedIcons.find(key);
  if (found != gSharedIcons.end()) return reinterpret_cast<HICON>(found->second.get());
  std::unique_ptr<Icon> icon = loadIcon(module, name, cx, cy);
  if (icon == nullptr) return nullptr;
  HICON handle = reinterpret_cast<HICON>(icon.get());
  gSharedIcons.emplace(key, std::move(icon));
  return handle;
}

const Icon *liveIcon(HICON handle, bool &shared) {
  const auto *icon = reinterpret_cast<const Icon *>(handle);
  shared = false;
  if (gOwnedIcons.count(icon) != 0) return icon;
  for (const auto &entry : gSharedIcons) {
    if (entry.second.get() == icon) {
      shared = true;
      return icon;
    }
  }
  return nullptr;
}

}  // namespace

namespace win32sim {

bool iconImage(HICON handle, IconImage &image) {
  std::lock_guard<std::mutex> hold(gLock);
  bool shared;
  const Icon *icon = liveIcon(handle, shared);
  if (icon == nullptr) return false;
  image = IconImage{icon->width, icon->height, icon->bytes.data(), icon->bytes.size()};
  return true;
}

}  // namespace win32sim

extern "C" {

HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
  return sharedIcon(hInstance, lpIconName, kSystemIconSize, kSystemIconSize);
}

HANDLE WINAPI LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad) {
  if (type != IMAGE_ICON || (fuLoad & LR_LOADFROMFILE) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if ((fuLoad & LR_DEFAULTSIZE) != 0) {
    if (cx == 0) cx = kSystemIconSize;
    if (cy == 0) cy = kSystemIconSize;
  }
  if ((fuLoad & LR_SHARED) != 0) return sharedIcon(hInst, name, cx, cy);
  if (hInst == nullptr) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  std::unique_ptr<Icon> icon = loadIcon(hInst, name, cx, cy);
  if (icon == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(gLock);
  gOwnedIcons.insert(icon.get());
  return icon.release();
}

BOOL WINAPI DestroyIcon(HICON hIcon) {
  std::lock_guard<std::mutex> hold(gLock);
  bool shared;
  const Icon *icon = liveIcon(hIcon, shared);
  if (icon == nullptr) {
    SetLastError(ERROR_INVALID_CURSOR_HANDLE);
    return FALSE;
  }
  if (!shared) {
    gOwnedIcons.erase(icon);
    delete icon;
  }
  return TRUE;
}

}  // extern "C"
