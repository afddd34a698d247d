// Loads image resources of this program that are no pictures (a text, a PNG cut short) and one
// that does not exist, as the dialog loads its images; prints what each load gave. Run with the
// debug log on, so that the test can read the lines the failures leave.
#include <windows.h>

#include <cstdio>
#include <initializer_list>

#include "dialog/gdiplus_bitmap.h"

int main() {
  HMODULE self = GetModuleHandleA(nullptr);
  for (UINT id : {990u, 991u, 992u}) {
    CGdiPlusBitmapResource image;
    const bool loaded = image.load(id, "PNG", self);
    std::printf("%u %s %ux%u\n", id, loaded ? "loaded" : "failed", image.width(), image.height());
  }
  return 0;
}
