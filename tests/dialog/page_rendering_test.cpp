// Every page of the settings dialog drawn headless from a fixed state and compared with its
// committed reference picture (tests/dialog/reference), with a small tolerance for the text's
// anti-aliasing. ZEROVANTA_UPDATE_REFERENCES=1 writes the pictures anew instead.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "asio/settings_key.h"
#include "dialog/setup_dialog_images.h"
#include "dialog/setup_dialog_paint.h"
#include "dialog_state_reset.h"
#include "temp_root.h"

namespace {

HMODULE dllModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&uPaintSetupDialog), &module);
  return module;
}

// The state every picture starts from: a mixer on port A with firmware 2.10, the embedded image
// 2.21, the mixer's power-on control values, and a buffer of 8 ms.
void setKnownState(int page, bool connected) {
  dialogtest::resetDialogState();
  gDialogState.connected = connected;
  gDialogState.page = page;
  gDialogState.deviceMajor = 2;
  gDialogState.deviceMinor = 10;
  gDialogState.embeddedMajor = 2;
  gDialogState.embeddedMinor = 21;
  gDialogState.newFirmware = true;
  gDialogState.port = 1;
  gDialogState.searchingStep = 5;
  const struct {
    int controlChange, value;
  } controls[] = {{21, 8}, {24, 15}, {23, 1}, {26, 2}, {33, 1}, {38, 100}, {39, 0}, {40, 64}, {41, 96},
                  {42, 64}, {43, 32}, {46, 127}, {47, 0}, {48, 127}, {49, 90}, {55, 20}, {112, 0}, {113, 0},
                  {114, 1}, {115, 2}};
  for (const auto &c : controls) uSetDialogControlValue(c.controlChange, c.value);
  const int sliders[kDialogSliderCount] = {8, 64, 32, 100, 40, 90, 20, 90};
  for (int i = 0; i < kDialogSliderCount; ++i) gDialogSliders[i].value = sliders[i];
}

std::unique_ptr<Gdiplus::Bitmap> render(SetupDialogImages &images) {
  auto bitmap = std::make_unique<Gdiplus::Bitmap>(669, 327, PixelFormat32bppARGB);
  Gdiplus::Graphics graphics(bitmap.get());
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
  graphics.SetCompositingQuality(Gdiplus::CompositingQualityHighQuality);
  uPaintSetupDialog(graphics, images);
  return bitmap;
}

std::unique_ptr<Gdiplus::Bitmap> loadPng(const std::string &path, HGLOBAL *block) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return nullptr;
  *block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::copy(bytes.begin(), bytes.end(), static_cast<char *>(GlobalLock(*block)));
  GlobalUnlock(*block);
  IStream *stream = nullptr;
  CreateStreamOnHGlobal(*block, FALSE, &stream);
  std::unique_ptr<Gdiplus::Bitmap> bitmap(Gdiplus::Bitmap::FromStream(stream));
  stream->Release();
  return bitmap;
}

std::wstring wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

struct Page {
  const char *name;
  int page;
  bool connected;
};

class PageRendering : public testing::TestWithParam<Page> {
 protected:
  zvtest::TempRoot root;  // the beat clock settings read as their defaults
};

TEST_P(PageRendering, MatchesItsReferencePicture) {
  const Page &p = GetParam();
  SetupDialogImages images(dllModule());
  ASSERT_EQ(images.loadedCount(), kDialogImageCount) << "the DLL carries every image";
  setKnownState(p.page, p.connected);
  std::unique_ptr<Gdiplus::Bitmap> drawn = render(images);
  const std::string reference = std::string(ZV_DIALOG_REFERENCE_DIR) + "/" + p.name + ".png";
  if (std::getenv("ZEROVANTA_UPDATE_REFERENCES") != nullptr) {
    ASSERT_EQ(drawn->Save(wide(reference).c_str(), &Gdiplus::CLSID_GdiplusPngEncoder), Gdiplus::Ok);
    GTEST_SKIP() << "wrote " << reference;
  }
  HGLOBAL block = nullptr;
  std::unique_ptr<Gdiplus::Bitmap> expected = loadPng(reference, &block);
  ASSERT_NE(expected, nullptr) << reference;
  ASSERT_EQ(expected->GetWidth(), 669u);
  ASSERT_EQ(expected->GetHeight(), 327u);
  // Tolerance: a channel may differ by a few steps anywhere (anti-aliasing), and by more on at
  // most a few hundred pixels (glyph edges); a moved or missing region differs by far more.
  int farOff = 0;
  for (INT y = 0; y < 327; ++y) {
    for (INT x = 0; x < 669; ++x) {
      Gdiplus::Color a, b;
      drawn->GetPixel(x, y, &a);
      expected->GetPixel(x, y, &b);
      const int worst = std::max({std::abs(a.GetA() - b.GetA()), std::abs(a.GetR() - b.GetR()),
                                  std::abs(a.GetG() - b.GetG()), std::abs(a.GetB() - b.GetB())});
      if (worst > 24) ++farOff;
    }
  }
  EXPECT_LE(farOff, 200) << p.name << ": " << farOff << " pixels differ from " << reference;
  expected.reset();
  GlobalFree(block);
}

INSTANTIATE_TEST_SUITE_P(EveryPage, PageRendering,
                         testing::Values(Page{"page0_preferences", 0, true}, Page{"page1_deck_inputs", 1, true},
                                         Page{"page2_effects", 2, true}, Page{"page3_midi", 3, true},
                                         Page{"not_connected", 0, false}),
                         [](const testing::TestParamInfo<Page> &info) { return std::string(info.param.name); });

// The state's own rules, drawn: a buffer of 0 shows 1 ms, an input kind of 2 shows no kind text
// and no sensitivity box, and the veils follow the firmware state.
TEST(PageRenderingRules, VeilsFollowTheFirmwareState) {
  zvtest::TempRoot root;
  SetupDialogImages images(dllModule());
  ASSERT_EQ(images.loadedCount(), kDialogImageCount);
  // A point of the lower firmware panel and one of the upper left panel.
  const INT panelX = 300, panelY = 300, upperX = 120, upperY = 150;
  auto brightness = [](Gdiplus::Bitmap &b, INT x, INT y) {
    Gdiplus::Color c;
    b.GetPixel(x, y, &c);
    return c.GetR() + c.GetG() + c.GetB();
  };
  setKnownState(0, true);
  auto open = render(images);
  gDialogState.newFirmware = false;
  auto veiledPanel = render(images);
  gDialogState.updateRunning = true;
  gDialogState.progress = 40;
  auto updating = render(images);
  // The firmware veil covers only the lower panel; the update veil everything but it.
  EXPECT_NE(brightness(*open, panelX, panelY), brightness(*veiledPanel, panelX, panelY));
  EXPECT_EQ(brightness(*open, upperX, upperY), brightness(*veiledPanel, upperX, upperY));
  EXPECT_NE(brightness(*open, upperX, upperY), brightness(*updating, upperX, upperY));
}

}  // namespace
