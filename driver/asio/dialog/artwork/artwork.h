// Every image of the settings dialog and the two modules' icons, each drawn at its exact size.
#pragma once

#include "canvas.h"

namespace artwork {

// Page backgrounds, 669 by 327.
void drawPreferencesPage(Image &image);
void drawDeckInputsPage(Image &image);
void drawColumnsPage(Image &image, int litColumn);  // -1: all four lit
void drawNotConnectedPage(Image &image);
// Veils, 669 by 327: over the firmware panel, and over every panel but it.
void drawFirmwareVeil(Image &image);
void drawUpdateVeil(Image &image);

// Controls, at the size of their image.
void drawRecordIcon(Image &image);
void drawDiscIcon(Image &image);
void drawRadio(Image &image, bool selected);
void drawLed(Image &image, const Rgb *lit);  // nullptr: off
void drawDropDownArrow(Image &image);
void drawFaderCap(Image &image);
void drawSliderKnob(Image &image);
enum class ButtonState { kIdle, kRunning, kNewFirmware };
void drawFirmwareButton(Image &image, ButtonState state);
void drawCheckbox(Image &image, bool ticked);
void drawUsbSymbol(Image &image);

// The module icon, square, at any size: a fader on the dark face with the accent.
void drawModuleIcon(Image &image);
// An icon file (.ico) holding the PNG images given, as Windows reads them.
std::vector<unsigned char> iconFile(const std::vector<std::vector<unsigned char>> &pngImages, const std::vector<int> &sizes);

}  // namespace artwork
