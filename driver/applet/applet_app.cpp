#include "applet_app.h"

AAppletApp theApp;

BOOL AAppletApp::InitInstance() {
  CWinApp::InitInstance();
  return TRUE;
}
