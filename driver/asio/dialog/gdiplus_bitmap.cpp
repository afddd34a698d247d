/*
 * Owns a GDI+ bitmap. The resource variant copies a module's resource into a movable global block,
 * opens a stream on that block and decodes the bitmap from it, and keeps the block until
 * release().
 */
#include "dialog/gdiplus_bitmap.h"

#include <cstring>

#include "diagnostics/debug_log.h"

CGdiPlusBitmap::~CGdiPlusBitmap() { empty(); }

void CGdiPlusBitmap::empty() {
  delete m_pBitmap;
  m_pBitmap = nullptr;
}

CGdiPlusBitmapResource::~CGdiPlusBitmapResource() { release(); }

void CGdiPlusBitmapResource::release() {
  empty();
  if (m_hBuffer != nullptr) GlobalFree(m_hBuffer);
  m_hBuffer = nullptr;
}

bool CGdiPlusBitmapResource::load(UINT id, LPCSTR type, HMODULE module) {
  // Any earlier bitmap and block are freed first, so load can be called again on the same holder.
  release();
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), type);
  if (resource == nullptr) {
    uDebugLogLine(1, "Image resource %u not found", id);
    return false;
  }
  const DWORD size = SizeofResource(module, resource);
  // A resource of zero size is treated as having no data.
  HGLOBAL loaded = size != 0 ? LoadResource(module, resource) : nullptr;
  const void *data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) {
    uDebugLogLine(1, "Image resource %u is empty or cannot be locked", id);
    return false;
  }
  m_hBuffer = GlobalAlloc(GMEM_MOVEABLE, size);
  void *copy = m_hBuffer != nullptr ? GlobalLock(m_hBuffer) : nullptr;
  if (copy == nullptr) {
    uDebugLogLine(1, "Out of memory for image resource %u", id);
    release();
    return false;
  }
  std::memcpy(copy, data, size);
  IStream *stream = nullptr;
  // The stream leaves the block to us: it backs the bitmap for the bitmap's life.
  if (CreateStreamOnHGlobal(m_hBuffer, FALSE, &stream) == S_OK) {
    m_pBitmap = Gdiplus::Bitmap::FromStream(stream);
    stream->Release();
  }
  GlobalUnlock(m_hBuffer);
  // A failed decode frees both the bitmap and the block and leaves the holder empty.
  if (m_pBitmap == nullptr || m_pBitmap->GetLastStatus() != Gdiplus::Ok) {
    uDebugLogLine(1, "Image resource %u could not be decoded", id);
    release();
    return false;
  }
  return true;
}
