// The GDI+ stand-in's drawing: PNG bitmaps from streams on global memory, off-screen bitmaps,
// images with alpha, lines and text placed and measured as GDI+ does.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <gdiplus.h>

#include <cstring>
#include <memory>
#include <vector>

#include "png_bytes.h"

namespace {

class GdiplusSession : public testing::Test {
 protected:
  GdiplusSession() {
    Gdiplus::GdiplusStartupInput input;
    EXPECT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
  }
  ~GdiplusSession() override { Gdiplus::GdiplusShutdown(token); }
  ULONG_PTR token = 0;
};

// A bitmap decoded from bytes through a stream on a moveable block, as resources are loaded.
std::unique_ptr<Gdiplus::Bitmap> bitmapFromBytes(const std::vector<unsigned char> &bytes, HGLOBAL *keep) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  IStream *stream = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
  std::unique_ptr<Gdiplus::Bitmap> bitmap(Gdiplus::Bitmap::FromStream(stream));
  stream->Release();
  *keep = block;
  return bitmap;
}

Gdiplus::ARGB pixelOf(Gdiplus::Bitmap &bitmap, int x, int y) {
  Gdiplus::Color color;
  EXPECT_EQ(bitmap.GetPixel(x, y, &color), Gdiplus::Ok);
  return color.GetValue();
}

TEST_F(GdiplusSession, PngFromStreamOnGlobalMemoryHasItsSize) {
  HGLOBAL block = nullptr;
  auto bitmap = bitmapFromBytes(uitest::solidPng(36, 20, 0xFF102030), &block);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->GetLastStatus(), Gdiplus::Ok);
  EXPECT_EQ(bitmap->GetWidth(), 36u);
  EXPECT_EQ(bitmap->GetHeight(), 20u);
  bitmap.reset();
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST_F(GdiplusSession, BytesThatAreNoPngGiveABitmapInErrorWithoutSize) {
  const std::vector<unsigned char> png = uitest::solidPng(8, 8, 0xFFFFFFFF);
  const std::vector<std::vector<unsigned char>> bad = {
      {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'},
      std::vector<unsigned char>(png.begin(), png.begin() + 40),  // cut short
      {0},
  };
  for (const auto &bytes : bad) {
    HGLOBAL block = nullptr;
    auto bitmap = bitmapFromBytes(bytes, &block);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_NE(bitmap->GetLastStatus(), Gdiplus::Ok) << bytes.size() << " bytes";
    EXPECT_EQ(bitmap->GetWidth(), 0u);
    GlobalFree(block);
  }
}

TEST(GdiplusWithoutSession, DrawingObjectsReportNotInitialized) {
  Gdiplus::Bitmap bitmap(10, 10);
  EXPECT_EQ(bitmap.GetLastStatus(), Gdiplus::GdiplusNotInitialized);
  Gdiplus::Font font(L"Arial", 9);
  EXPECT_EQ(font.GetLastStatus(), Gdiplus::GdiplusNotInitialized);
}

TEST_F(GdiplusSession, TextIsMeasuredWithGdiplusPaddingAndArialLineSpacing) {
  Gdiplus::Bitmap bitmap(200, 50);
  Gdiplus::Graphics graphics(&bitmap);
  Gdiplus::Font font(L"Arial", 11, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
  Gdiplus::RectF empty, one, two;
  ASSERT_EQ(graphics.MeasureString(L"", -1, &font, Gdiplus::PointF(0, 0), &empty), Gdiplus::Ok);
  ASSERT_EQ(graphics.MeasureString(L"M", -1, &font, Gdiplus::PointF(0, 0), &one), Gdiplus::Ok);
  ASSERT_EQ(graphics.MeasureString(L"MM", -1, &font, Gdiplus::PointF(0, 0), &two), Gdiplus::Ok);
  const float em = 11 * 96.0f / 72.0f;
  // A sixth of the em on either side; Liberation Sans has Arial's advance (0.833 em for M) and
  // line spacing (1.15 em).
  EXPECT_NEAR(empty.Width, em / 3, 0.01);
  EXPECT_NEAR(two.Width - one.Width, 0.833f * em, 0.5);  // advances are grid-fitted to whole pixels
  EXPECT_NEAR(one.Height, 1.15f * em, 0.3);
}

TEST_F(GdiplusSession, TextDrawsInsideItsMeasuredBoxInTheBrushColour) {
  Gdiplus::Bitmap bitmap(120, 40);
  Gdiplus::Graphics graphics(&bitmap);
  graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintSingleBitPerPixelGridFit);
  Gdiplus::Font font(L"Arial", 11, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
  Gdiplus::SolidBrush white(Gdiplus::Color(0xFFFFFFFF));
  const Gdiplus::PointF origin(10, 5);
  Gdiplus::RectF box;
  graphics.MeasureString(L"Mg", -1, &font, origin, &box);
  ASSERT_EQ(graphics.DrawString(L"Mg", -1, &font, origin, &white), Gdiplus::Ok);
  int inked = 0, outside = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 120; ++x) {
      const Gdiplus::ARGB pixel = pixelOf(bitmap, x, y);
      if (pixel == 0) continue;
      ++inked;
      EXPECT_EQ(pixel, 0xFFFFFFFFu);
      if (x < box.X || x >= box.X + box.Width || y < box.Y || y >= box.Y + box.Height) ++outside;
    }
  }
  EXPECT_GT(inked, 20);
  EXPECT_EQ(outside, 0);
}

TEST_F(GdiplusSession, ImagesCompositeWithAlphaOntoOffscreenBitmaps) {
  HGLOBAL block = nullptr;
  // Half-transparent grey over black: (136,132,132) at alpha 127 gives about half of each.
  auto veil = bitmapFromBytes(uitest::solidPng(4, 4, 0x7F888484), &block);
  Gdiplus::Bitmap target(4, 4);
  {
    Gdiplus::Graphics graphics(&target);
    Gdiplus::SolidBrush black(Gdiplus::Color(255, 0, 0, 0));
    EXPECT_EQ(graphics.FillRectangle(&black, 0, 0, 4, 4), Gdiplus::Ok);
    EXPECT_EQ(graphics.DrawImage(veil.get(), 0, 0), Gdiplus::Ok);
  }
  const Gdiplus::ARGB pixel = pixelOf(target, 2, 2);
  EXPECT_EQ(pixel >> 24, 0xFFu);
  EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), 136 * 127 / 255, 2);
  EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 132 * 127 / 255, 2);
  veil.reset();
  GlobalFree(block);
}

}  // namespace
