// The settings dialog's images: PNG resources of the DLL, by id, loaded once per dialog object.
#pragma once

#include <windows.h>

#include "dialog/gdiplus_bitmap.h"

enum DialogImageId : UINT {
  kImagePreferencesPage = 200,
  kImageDeckInputsPage = 201,
  kImageNotConnectedPage = 202,
  kImageRecordIcon = 203,
  kImageDiscIcon = 204,
  kImageRadioOff = 205,
  kImageRadioOn = 206,
  kImageLedOff = 207,
  kImageLedGreen = 208,
  kImageLedBlue = 209,
  kImageDropDownArrow = 212,
  kImageFaderCap = 213,
  kImageFirmwareButtonIdle = 215,
  kImageFirmwareButtonRunning = 216,
  kImageFirmwareButtonNew = 217,
  kImageFirmwareVeil = 219,
  kImageUpdateVeil = 221,
  kImageMidiPage = 222,
  kImageCheckboxOn = 223,
  kImageCheckboxOff = 224,
  kImageEffectsPage = 225,
  kImageSliderKnob = 226,
  kImageUsbSymbol = 227,
};

inline constexpr UINT kDialogImageIds[] = {
    kImagePreferencesPage, kImageDeckInputsPage, kImageNotConnectedPage, kImageRecordIcon,
    kImageDiscIcon, kImageRadioOff, kImageRadioOn, kImageLedOff, kImageLedGreen, kImageLedBlue,
    kImageDropDownArrow, kImageFaderCap, kImageFirmwareButtonIdle, kImageFirmwareButtonRunning,
    kImageFirmwareButtonNew, kImageFirmwareVeil, kImageUpdateVeil, kImageMidiPage, kImageCheckboxOn,
    kImageCheckboxOff, kImageEffectsPage, kImageSliderKnob, kImageUsbSymbol,
};
inline constexpr int kDialogImageCount = sizeof kDialogImageIds / sizeof kDialogImageIds[0];

class SetupDialogImages {
 public:
  // Loads every image from module's "PNG" resources; one that fails stays empty (and undrawn).
  explicit SetupDialogImages(HMODULE module);
  SetupDialogImages(const SetupDialogImages &) = delete;
  SetupDialogImages &operator=(const SetupDialogImages &) = delete;

  // The image of the id; an empty holder for an id the dialog does not use.
  CGdiPlusBitmap &operator[](UINT id);
  int loadedCount() const { return loaded; }

 private:
  CGdiPlusBitmapResource images[kDialogImageCount];
  CGdiPlusBitmapResource none;
  int loaded = 0;
};
