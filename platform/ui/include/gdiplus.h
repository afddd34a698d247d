// Stand-in for GDI+ (namespace Gdiplus): the flat start-up API, whose sessions are counted by
// token as the real library counts them, and the drawing classes the settings dialog uses, drawn
// with Cairo: bitmaps (PNG from a stream, 32-bit ARGB off-screen), graphics on a bitmap or a device
// context, images, lines, rectangles and text in a font family looked up through fontconfig
// ("Arial" resolves to Liberation Sans, which has its metrics). Objects made while no session is
// open report GdiplusNotInitialized, as the real library does. Text is measured and placed the
// way GDI+ places it: a sixth of the em size of padding left and right of the glyphs, the line
// spacing of the font as the height of the box.
#pragma once

#include <windows.h>

#include <cstdint>

#include "objidl.h"
#include "windef.h"

typedef uint32_t UINT32;

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
  ProfileNotFound = 21,
};
typedef Status GpStatus;

enum DebugEventLevel { DebugEventLevelFatal, DebugEventLevelWarning };

typedef VOID(WINAPI *DebugEventProc)(DebugEventLevel level, CHAR *message);
typedef Status(WINAPI *NotificationHookProc)(ULONG_PTR *token);
typedef VOID(WINAPI *NotificationUnhookProc)(ULONG_PTR token);

struct GdiplusStartupInput {
  UINT32 GdiplusVersion;  // 1 is the only version this library offers
  DebugEventProc DebugEventCallback;
  BOOL SuppressBackgroundThread;  // TRUE: the caller drives the library's notification hook
  BOOL SuppressExternalCodecs;

  GdiplusStartupInput(DebugEventProc debugEventCallback = nullptr, BOOL suppressBackgroundThread = FALSE,
                      BOOL suppressExternalCodecs = FALSE)
      : GdiplusVersion(1),
        DebugEventCallback(debugEventCallback),
        SuppressBackgroundThread(suppressBackgroundThread),
        SuppressExternalCodecs(suppressExternalCodecs) {}
};

// Filled only when the background thread is suppressed; the caller then calls NotificationHook
// once after start-up and NotificationUnhook with its token before shutting down.
struct GdiplusStartupOutput {
  NotificationHookProc NotificationHook;
  NotificationUnhookProc NotificationUnhook;

  GdiplusStartupOutput() : NotificationHook(nullptr), NotificationUnhook(nullptr) {}
};

extern "C" {
// Starts one session and returns its token. InvalidParameter for a null token or input, or for a
// suppressed background thread without an output; UnsupportedGdiplusVersion for a version but 1.
Status WINAPI GdiplusStartup(ULONG_PTR *token, const GdiplusStartupInput *input, GdiplusStartupOutput *output);
// Ends the session of the token; an unknown token is ignored.
VOID WINAPI GdiplusShutdown(ULONG_PTR token);
}


// ---- Drawing ----
typedef float REAL;
typedef DWORD ARGB;
typedef INT PixelFormat;
#define PixelFormat32bppARGB 0x0026200A

enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3, UnitInch = 4, UnitDocument = 5, UnitMillimeter = 6 };
enum FontStyle { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2, FontStyleBoldItalic = 3 };
enum SmoothingMode {
  SmoothingModeInvalid = -1,
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
};
enum TextRenderingHint {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5,
};
enum CompositingQuality {
  CompositingQualityInvalid = -1,
  CompositingQualityDefault = 0,
  CompositingQualityHighSpeed = 1,
  CompositingQualityHighQuality = 2,
  CompositingQualityGammaCorrected = 3,
  CompositingQualityAssumeLinear = 4,
};
enum LineCap { LineCapFlat = 0, LineCapSquare = 1, LineCapRound = 2, LineCapTriangle = 3 };
enum DashCap { DashCapFlat = 0, DashCapRound = 2, DashCapTriangle = 3 };

class Color {
 public:
  Color() : Argb(0xFF000000) {}
  Color(BYTE r, BYTE g, BYTE b) : Argb(MakeARGB(255, r, g, b)) {}
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : Argb(MakeARGB(a, r, g, b)) {}
  Color(ARGB argb) : Argb(argb) {}
  BYTE GetA() const { return static_cast<BYTE>(Argb >> 24); }
  BYTE GetR() const { return static_cast<BYTE>(Argb >> 16); }
  BYTE GetG() const { return static_cast<BYTE>(Argb >> 8); }
  BYTE GetB() const { return static_cast<BYTE>(Argb); }
  ARGB GetValue() const { return Argb; }
  static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
    return (static_cast<ARGB>(a) << 24) | (static_cast<ARGB>(r) << 16) | (static_cast<ARGB>(g) << 8) | b;
  }

 protected:
  ARGB Argb;
};

class PointF {
 public:
  PointF() : X(0), Y(0) {}
  PointF(REAL x, REAL y) : X(x), Y(y) {}
  REAL X;
  REAL Y;
};

class RectF {
 public:
  RectF() : X(0), Y(0), Width(0), Height(0) {}
  RectF(REAL x, REAL y, REAL width, REAL height) : X(x), Y(y), Width(width), Height(height) {}
  REAL X;
  REAL Y;
  REAL Width;
  REAL Height;
};

class GdiplusBase {};

struct EncoderParameters;
// The PNG encoder, the one this library offers: {557CF406-1A04-11D3-9A73-0000F81EF32E}.
extern "C" const CLSID CLSID_GdiplusPngEncoder;

// A decoded or drawn picture: premultiplied 32-bit ARGB pixels.
class Image : public GdiplusBase {
 public:
  virtual ~Image();
  Image(const Image &) = delete;
  Image &operator=(const Image &) = delete;
  UINT GetWidth();
  UINT GetHeight();
  Status GetLastStatus() const;
  // Writes the image to a file (a Windows path, or a path of this machine) with the encoder of
  // the class id: PNG only (UnknownImageFormat for any other), Win32Error when it cannot be written.
  Status Save(const WCHAR *filename, const CLSID *clsidEncoder, const EncoderParameters *encoderParams = nullptr);

 protected:
  Image() = default;
  friend class Graphics;
  struct _cairo_surface *nativeSurface = nullptr;
  mutable Status lastResult = Ok;
};

class Bitmap : public Image {
 public:
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  // Decodes a PNG read from the stream's current position. A stream that does not hold one gives
  // a bitmap whose status is not Ok (its size reads as 0).
  static Bitmap *FromStream(IStream *stream, BOOL useEmbeddedColorManagement = FALSE);
  // The pixel's colour, not premultiplied.
  Status GetPixel(INT x, INT y, Color *color);

 private:
  Bitmap() = default;
};

class Brush : public GdiplusBase {
 public:
  virtual ~Brush();
  Status GetLastStatus() const { return lastResult; }

 protected:
  Brush() = default;
  friend class Graphics;
  ARGB argb = 0;
  mutable Status lastResult = Ok;
};

class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color &color);
};

class Pen : public GdiplusBase {
 public:
  Pen(const Color &color, REAL width = 1.0f);
  Status SetStartCap(LineCap startCap);
  Status SetEndCap(LineCap endCap);
  Status SetLineCap(LineCap startCap, LineCap endCap, DashCap dashCap);
  Status GetLastStatus() const { return lastResult; }

 private:
  friend class Graphics;
  ARGB argb;
  REAL width;
  LineCap startCap = LineCapFlat;
  LineCap endCap = LineCapFlat;
  mutable Status lastResult = Ok;
};

class FontCollection;

// A font of a family by name; the size is in the given unit (points are taken at 96 dots per
// inch, as on a standard Windows display).
class Font : public GdiplusBase {
 public:
  Font(const WCHAR *familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint,
       const FontCollection *fontCollection = nullptr);
  ~Font();
  Font(const Font &) = delete;
  Font &operator=(const Font &) = delete;
  Status GetLastStatus() const { return lastResult; }
  REAL GetSize() const { return emSize; }

 private:
  friend class Graphics;
  struct _cairo_font_face *face = nullptr;
  REAL emSize;
  REAL emPixels;  // the size in pixels
  mutable Status lastResult = Ok;
};

class Graphics : public GdiplusBase {
 public:
  // Draws on a device context of the class library (a window's paint or client area).
  explicit Graphics(HDC hdc);
  explicit Graphics(Image *image);
  ~Graphics();
  Graphics(const Graphics &) = delete;
  Graphics &operator=(const Graphics &) = delete;
  static Graphics *FromHDC(HDC hdc);
  static Graphics *FromImage(Image *image);

  Status SetSmoothingMode(SmoothingMode smoothingMode);
  Status SetTextRenderingHint(TextRenderingHint newMode);
  Status SetCompositingQuality(CompositingQuality compositingQuality);

  Status DrawImage(Image *image, INT x, INT y);
  Status DrawImage(Image *image, REAL x, REAL y);
  Status DrawImage(Image *image, INT x, INT y, INT width, INT height);
  Status DrawLine(const Pen *pen, REAL x1, REAL y1, REAL x2, REAL y2);
  Status DrawLine(const Pen *pen, INT x1, INT y1, INT x2, INT y2);
  Status FillRectangle(const Brush *brush, INT x, INT y, INT width, INT height);
  Status FillRectangle(const Brush *brush, REAL x, REAL y, REAL width, REAL height);
  // length -1: the string runs to its terminator.
  Status DrawString(const WCHAR *string, INT length, const Font *font, const PointF &origin, const Brush *brush);
  Status MeasureString(const WCHAR *string, INT length, const Font *font, const PointF &origin,
                       RectF *boundingBox) const;
  Status GetLastStatus() const { return lastResult; }

 private:
  Status record(Status status) const;
  struct _cairo *cr = nullptr;
  mutable Status lastResult = Ok;
};

}  // namespace Gdiplus
