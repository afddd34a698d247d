// The part of the window manager's services that modules use for their resources: integer
// resource names, the predefined resource types, and icons loaded from icon group resources.
#pragma once

#include "minwindef.h"

extern "C" {

#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#ifndef UNICODE
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#endif

#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCEA(12)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define RT_VERSION MAKEINTRESOURCEA(16)

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2

#define LR_DEFAULTCOLOR 0x00000000
#define LR_LOADFROMFILE 0x00000010
#define LR_DEFAULTSIZE 0x00000040
#define LR_SHARED 0x00008000

// The icon group named lpIconName at the system's large icon size (32 by 32 pixels): of the
// group's images, the one of exactly that size, else the smallest larger one, else the largest.
// The icon is shared: it lives as long as the process and DestroyIcon leaves it alone. hInstance
// NULL (the system's own icons) is not offered: NULL with ERROR_RESOURCE_DATA_NOT_FOUND.
HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
// IMAGE_ICON only, from a module's icon group: cx by cy pixels chosen as LoadIconA chooses; 0 for
// either means the system size with LR_DEFAULTSIZE, else the size of the group's first image.
// Without LR_SHARED the icon is the caller's, to be destroyed with DestroyIcon. Other image kinds
// and LR_LOADFROMFILE: NULL with ERROR_NOT_SUPPORTED.
HANDLE WINAPI LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad);
// TRUE for a shared icon (left alone) or an icon of the caller's (freed); FALSE with
// ERROR_INVALID_CURSOR_HANDLE for anything else.
BOOL WINAPI DestroyIcon(HICON hIcon);

}  // extern "C"
