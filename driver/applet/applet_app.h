// The applet module's application object. It does nothing of its own: the class library starts
// and ends it with the module, as in every module built on it.
#pragma once

#include <afxwin.h>

class AAppletApp : public CWinApp {
 public:
  BOOL InitInstance() override;
};
