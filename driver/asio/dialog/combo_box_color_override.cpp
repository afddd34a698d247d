/*
 * Draws the drop-down list white on black, in the list font when one is set, and leaves every
 * other part of the box to CComboBox.
 */
#include "dialog/combo_box_color_override.h"

BEGIN_MESSAGE_MAP(AComboBoxColorOverride, CComboBox)
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

HBRUSH AComboBoxColorOverride::OnCtlColor(CDC *pDC, CWnd *pWnd, UINT nCtlColor) {
  if (nCtlColor != CTLCOLOR_LISTBOX) return CComboBox::OnCtlColor(pDC, pWnd, nCtlColor);
  pDC->SetTextColor(RGB(255, 255, 255));
  pDC->SetBkColor(RGB(0, 0, 0));
  pDC->SetBkMode(TRANSPARENT);
  if (listFont != nullptr) pDC->SelectObject(listFont);
  return static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
}
