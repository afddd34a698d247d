// The settings dialog's artwork as the dialog finds it: every image in the DLL's resources under
// type "PNG" by its id, at its size, the veils' exact grey where they cover, the window icon.
#include <gtest/gtest.h>
#include <windows.h>

#include "png_pixels.h"
#include "win32sim/module_resources.h"

namespace {

struct Expected {
  int id, width, height;
};

const Expected kImages[] = {
    {200, 669, 327}, {201, 669, 327}, {225, 669, 327}, {222, 669, 327}, {202, 669, 327}, {203, 36, 20},
    {204, 37, 20},   {205, 14, 14},   {206, 14, 14},   {207, 16, 16},   {208, 16, 16},   {209, 16, 16},
    {212, 20, 20},   {213, 65, 46},   {226, 45, 63},   {215, 102, 23},  {216, 103, 23},  {217, 103, 23},
    {219, 669, 327}, {221, 669, 327}, {223, 13, 13},   {224, 13, 13},   {227, 21, 10},
};

class DialogArtwork : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { module = LoadLibraryA(ZV_ASIO_MODULE); }
  static void TearDownTestSuite() { FreeLibrary(module); }

  static arttest::Pixels image(int id) {
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(id), "PNG");
    if (info == nullptr) {
      ADD_FAILURE() << "no PNG resource " << id;
      return {};
    }
    std::string error;
    arttest::Pixels pixels = arttest::decodePng(static_cast<const unsigned char *>(LockResource(LoadResource(module, info))),
                                                SizeofResource(module, info), error);
    EXPECT_EQ(error, "") << "image " << id;
    return pixels;
  }

  static HMODULE module;
};

HMODULE DialogArtwork::module = nullptr;

TEST_F(DialogArtwork, EveryImageIsThereAtItsSize) {
  ASSERT_NE(module, nullptr);
  for (const Expected &e : kImages) {
    const arttest::Pixels pixels = image(e.id);
    EXPECT_EQ(pixels.width, e.width) << "image " << e.id;
    EXPECT_EQ(pixels.height, e.height) << "image " << e.id;
  }
}

TEST_F(DialogArtwork, PageBackgroundsAreOpaqueEverywhere) {
  for (int id : {200, 201, 225, 222, 202}) {
    const arttest::Pixels pixels = image(id);
    int transparent = 0;
    for (size_t i = 3; i < pixels.rgba.size(); i += 4) transparent += pixels.rgba[i] != 255;
    EXPECT_EQ(transparent, 0) << "image " << id;
  }
}

TEST_F(DialogArtwork, VeilsAreTheirGreyWhereTheyCoverAndClearElsewhere) {
  const std::vector<int> veil{136, 132, 132, 127};
  const std::vector<int> clear{0, 0, 0, 0};
  struct Probe {
    int id, x, y;
    const std::vector<int> &expected;
  } probes[] = {
      {219, 253, 277, veil},   // the lower firmware panel of page 0
      {219, 88, 120, clear},   // the record panel
      {219, 580, 200, clear},  // the buffer-size panel
      {219, 332, 24, clear},   // the title
      {221, 253, 277, clear},  // every panel but the firmware panel...
      {221, 88, 120, veil},    // record
      {221, 251, 150, veil},   // aux
      {221, 417, 100, veil},   // port status
      {221, 413, 200, veil},   // headphone tone
      {221, 580, 200, veil},   // buffer size
      {221, 332, 24, clear},   // ...not the title strip
  };
  for (const Probe &p : probes) EXPECT_EQ(image(p.id).at(p.x, p.y), p.expected) << "image " << p.id << " at " << p.x << "," << p.y;
}

TEST_F(DialogArtwork, WindowIconGroupHoldsTheSmallIcon) {
  HANDLE icon = LoadImageA(module, MAKEINTRESOURCEA(115), IMAGE_ICON, 16, 16, 0);
  win32sim::IconImage small;
  ASSERT_TRUE(win32sim::iconImage(static_cast<HICON>(icon), small));
  EXPECT_EQ(small.width, 16);
  DestroyIcon(static_cast<HICON>(icon));
}

}  // namespace
