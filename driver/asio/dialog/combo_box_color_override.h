// A combo box whose drop-down list is white text on black in the dialog's 8-point font.
#pragma once

#include <afxwin.h>

class AComboBoxColorOverride : public CComboBox {
 public:
  // The font the list is drawn in; the dialog owns it.
  void setListFont(CFont *font) { listFont = font; }

 protected:
  afx_msg HBRUSH OnCtlColor(CDC *pDC, CWnd *pWnd, UINT nCtlColor);
  DECLARE_MESSAGE_MAP()

 private:
  CFont *listFont = nullptr;
};
