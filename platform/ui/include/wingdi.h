// Stand-in for the kit's wingdi.h: the GDI values the class library's device contexts use.
#pragma once

#include <windows.h>

#include <windef.h>

#define TRANSPARENT 1
#define OPAQUE 2

// GetStockObject
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define NULL_BRUSH 5

extern "C" {
HGDIOBJ WINAPI GetStockObject(int i);
// Stock objects are never freed; a font made by the class library is.
BOOL WINAPI DeleteObject(HGDIOBJ ho);
}
