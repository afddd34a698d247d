// The control panel applet interface: the messages a control panel host sends to an applet
// module's CPlApplet export and the records it fills, with their Windows values and the packed
// layout of the Windows header.
#pragma once

#include "minwindef.h"

extern "C" {

#define CPL_DYNAMIC_RES 0
#define CPL_INIT 1
#define CPL_GETCOUNT 2
#define CPL_INQUIRE 3
#define CPL_SELECT 4
#define CPL_DBLCLK 5
#define CPL_STOP 6
#define CPL_EXIT 7
#define CPL_NEWINQUIRE 8
#define CPL_STARTWPARMSA 9
#define CPL_SETUP 200

typedef LONG(APIENTRY *APPLET_PROC)(HWND hwndCpl, UINT msg, LPARAM lParam1, LPARAM lParam2);

#pragma pack(push, 1)
typedef struct tagCPLINFO {
  int idIcon;
  int idName;
  int idInfo;
  LONG_PTR lData;
} CPLINFO, *LPCPLINFO;

typedef struct tagNEWCPLINFOA {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHelpContext;
  LONG_PTR lData;
  HICON hIcon;
  CHAR szName[32];
  CHAR szInfo[64];
  CHAR szHelpFile[128];
} NEWCPLINFOA, *LPNEWCPLINFOA;
#pragma pack(pop)
static_assert(sizeof(NEWCPLINFOA) == 252, "NEWCPLINFOA has the packed 64-bit Windows layout");

}  // extern "C"
