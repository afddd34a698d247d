// A GDI+ bitmap held by pointer, and one loaded from a PNG resource of a module. The resource's
// bytes are copied into a movable global memory block that backs the bitmap's stream for as long
// as the bitmap lives. An empty holder draws nothing and its size reads as 0.
#pragma once

#include <windows.h>
// GDI+ needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out of windows.h.
#include <objbase.h>
#include <gdiplus.h>

class CGdiPlusBitmap {
 public:
  CGdiPlusBitmap() = default;
  virtual ~CGdiPlusBitmap();
  CGdiPlusBitmap(const CGdiPlusBitmap &) = delete;
  CGdiPlusBitmap &operator=(const CGdiPlusBitmap &) = delete;

  Gdiplus::Bitmap *bitmap() const { return m_pBitmap; }
  UINT width() const { return m_pBitmap != nullptr ? m_pBitmap->GetWidth() : 0; }
  UINT height() const { return m_pBitmap != nullptr ? m_pBitmap->GetHeight() : 0; }

 protected:
  void empty();
  Gdiplus::Bitmap *m_pBitmap = nullptr;
};

class CGdiPlusBitmapResource : public CGdiPlusBitmap {
 public:
  CGdiPlusBitmapResource() = default;
  ~CGdiPlusBitmapResource() override;

  // Loads resource id of the given type from module. False leaves the holder empty: no such
  // resource, an empty one, or data that is no image (each logged).
  bool load(UINT id, LPCSTR type, HMODULE module);

 private:
  void release();
  HGLOBAL m_hBuffer = nullptr;
};
