/*
 * Loads each listed PNG resource once, counting successes, and finds an image by id, else returns
 * an empty holder.
 */
#include "dialog/setup_dialog_images.h"

SetupDialogImages::SetupDialogImages(HMODULE module) {
  for (int i = 0; i < kDialogImageCount; ++i) {
    if (images[i].load(kDialogImageIds[i], "PNG", module)) ++loaded;
  }
}

CGdiPlusBitmap &SetupDialogImages::operator[](UINT id) {
  for (int i = 0; i < kDialogImageCount; ++i) {
    if (kDialogImageIds[i] == id) return images[i];
  }
  return none;
}
