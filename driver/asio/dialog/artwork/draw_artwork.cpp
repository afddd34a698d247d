// Draws the settings dialog's artwork and the modules' icons into a folder of the build tree:
// "<id>.png" for each image resource of the dialog, "dialog_icon.ico" (the dialog's small window
// icon) and "applet_icon.ico" (the control panel applet's icon).
//
//   draw_artwork OUTPUT_FOLDER
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <utility>

#include "artwork.h"
#include "page_layout.h"

namespace {

using namespace artwork;

struct Drawing {
  Drawing(int id, int width, int height, std::function<void(Image &)> draw, const Rgb *solidColour = nullptr)
      : id(id), width(width), height(height), draw(std::move(draw)), solidColour(solidColour) {}
  int id, width, height;
  std::function<void(Image &)> draw;
  const Rgb *solidColour;  // the veils: one exact colour wherever they cover
};

const Rgb kLedGreen{0.30, 0.95, 0.35};
const Rgb kLedBlue{0.25, 0.60, 1.00};

const Drawing kDrawings[] = {
    {200, kPageWidth, kPageHeight, drawPreferencesPage},
    {201, kPageWidth, kPageHeight, drawDeckInputsPage},
    {225, kPageWidth, kPageHeight, [](Image &i) { drawColumnsPage(i, -1); }},
    {222, kPageWidth, kPageHeight, [](Image &i) { drawColumnsPage(i, 1); }},
    {202, kPageWidth, kPageHeight, drawNotConnectedPage},
    {203, 36, 20, drawRecordIcon},
    {204, 37, 20, drawDiscIcon},
    {205, 14, 14, [](Image &i) { drawRadio(i, false); }},
    {206, 14, 14, [](Image &i) { drawRadio(i, true); }},
    {207, 16, 16, [](Image &i) { drawLed(i, nullptr); }},
    {208, 16, 16, [](Image &i) { drawLed(i, &kLedGreen); }},
    {209, 16, 16, [](Image &i) { drawLed(i, &kLedBlue); }},
    {212, 20, 20, drawDropDownArrow},
    {213, 65, 46, drawFaderCap},
    {226, 45, 63, drawSliderKnob},
    {215, 102, 23, [](Image &i) { drawFirmwareButton(i, ButtonState::kIdle); }},
    {216, 103, 23, [](Image &i) { drawFirmwareButton(i, ButtonState::kRunning); }},
    {217, 103, 23, [](Image &i) { drawFirmwareButton(i, ButtonState::kNewFirmware); }},
    {219, kPageWidth, kPageHeight, drawFirmwareVeil, &kVeilGrey},
    {221, kPageWidth, kPageHeight, drawUpdateVeil, &kVeilGrey},
    {223, 13, 13, [](Image &i) { drawCheckbox(i, true); }},
    {224, 13, 13, [](Image &i) { drawCheckbox(i, false); }},
    {227, 21, 10, drawUsbSymbol},
};

void writeIcon(const std::string &path, const std::vector<int> &sizes) {
  std::vector<std::vector<unsigned char>> images;
  for (int size : sizes) {
    Image image(size, size);
    drawModuleIcon(image);
    images.push_back(image.png());
  }
  const std::vector<unsigned char> file = iconFile(images, sizes);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: draw_artwork OUTPUT_FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  try {
    for (const Drawing &d : kDrawings) {
      Image image(d.width, d.height);
      d.draw(image);
      image.save(folder + "/" + std::to_string(d.id) + ".png", d.solidColour);
    }
    writeIcon(folder + "/dialog_icon.ico", {16, 32});
    writeIcon(folder + "/applet_icon.ico", {16, 32, 48});
    // Cairo's and fontconfig's font caches live until the process ends; giving them back keeps
    // the sanitizer build's leak check about our own memory.
    cairo_debug_reset_static_data();
    FcFini();
  } catch (const std::exception &e) {
    std::cerr << "draw_artwork: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
