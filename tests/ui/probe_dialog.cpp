#include "probe_dialog.h"

namespace uitest {

BEGIN_MESSAGE_MAP(ProbeDialog, CDialog)
ON_WM_PAINT()
ON_WM_ERASEBKGND()
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_TIMER()
ON_CONTROL_RANGE(CBN_CLOSEUP, kProbeComboId, kProbeComboId, OnListClosed)
ON_CONTROL_RANGE(CBN_SELCHANGE, kProbeComboId, kProbeComboId, OnListChanged)
END_MESSAGE_MAP()

}  // namespace uitest
