// Streams on global memory: reads, writes (growing the block), seeks and stat over a moveable
// block. Counted by reference; the block is freed with the stream only when asked to.
#include <objidl.h>

#include <atomic>
#include <cstring>

extern "C" {
// {0c733a30-2a1c-11ce-ade5-00aa0044773d}
const IID IID_ISequentialStream = {0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
// {0000000c-0000-0000-C000-000000000046}
const IID IID_IStream = {0x0000000c, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}

namespace {

class HGlobalStream final : public IStream {
 public:
  HGlobalStream(HGLOBAL block, bool deleteOnRelease) : block_(block), deleteOnRelease_(deleteOnRelease) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *ppvObject = static_cast<IStream *>(this);
      AddRef();
      return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      if (deleteOnRelease_) GlobalFree(block_);
      delete this;
    }
    return left;
  }

  HRESULT STDMETHODCALLTYPE Read(void *pv, ULONG cb, ULONG *pcbRead) override {
    if (pv == nullptr) return STG_E_INVALIDFUNCTION;
    const SIZE_T size = GlobalSize(block_);
    const SIZE_T available = position_ < size ? size - position_ : 0;
    const ULONG count = static_cast<ULONG>(available < cb ? available : cb);
    if (count != 0) {
      const auto *data = static_cast<const char *>(GlobalLock(block_));
      if (data == nullptr) return E_FAIL;
      std::memcpy(pv, data + position_, count);
      GlobalUnlock(block_);
    }
    position_ += count;
    if (pcbRead != nullptr) *pcbRead = count;
    return count == cb ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Write(const void *pv, ULONG cb, ULONG *pcbWritten) override {
    if (pv == nullptr) return STG_E_INVALIDFUNCTION;
    if (position_ + cb > GlobalSize(block_) && GlobalReAlloc(block_, position_ + cb, GMEM_ZEROINIT) == nullptr) {
      return STG_E_MEDIUMFULL;
    }
    auto *data = static_cast<char *>(GlobalLock(block_));
    if (data == nullptr) return E_FAIL;
    std::memcpy(data + position_, pv, cb);
    GlobalUnlock(block_);
    position_ += cb;
    if (pcbWritten != nullptr) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER *plibNewPosition) override {
    LONGLONG base = 0;
    switch (dwOrigin) {
      case STREAM_SEEK_SET:
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<LONGLONG>(position_);
        break;
      case STREAM_SEEK_END:
        base = static_cast<LONGLONG>(GlobalSize(block_));
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    const LONGLONG target = base + dlibMove.QuadPart;
    if (target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<SIZE_T>(target);
    if (plibNewPosition != nullptr) plibNewPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) override {
    return GlobalReAlloc(block_, static_cast<SIZE_T>(libNewSize.QuadPart), GMEM_ZEROINIT) != nullptr ? S_OK
                                                                                                     : STG_E_MEDIUMFULL;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG *pstatstg, DWORD) override {
    if (pstatstg == nullptr) return STG_E_INVALIDFUNCTION;
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = GlobalSize(block_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream **) override { return E_NOTIMPL; }

 private:
  ~HGlobalStream() = default;
  HGLOBAL block_;
  bool deleteOnRelease_;
  SIZE_T position_ = 0;
  std::atomic<ULONG> references_{1};
};

}  // namespace

extern "C" HRESULT WINAPI CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM *ppstm) {
  if (ppstm == nullptr) return E_INVALIDARG;
  *ppstm = nullptr;
  if (hGlobal == nullptr) {
    hGlobal = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (hGlobal == nullptr) return E_OUTOFMEMORY;
  } else {
    SetLastError(NO_ERROR);
    if (GlobalSize(hGlobal) == 0 && GetLastError() == ERROR_INVALID_HANDLE) return E_INVALIDARG;
  }
  *ppstm = new HGlobalStream(hGlobal, fDeleteOnRelease != FALSE);
  return S_OK;
}
