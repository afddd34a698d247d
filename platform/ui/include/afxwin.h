// Stand-in for the class library (MFC): the application class, windows with message maps, modal
// dialogs, device contexts, fonts and combo boxes, as the settings dialog uses them. Windows are
// real X11 windows through Xlib, or, in headless mode, windows that only draw into their image
// (see platform/ui/README.md); the code above cannot tell.
//
// The application class. A module (DLL, applet) defines exactly one
// global object derived from CWinApp, `theApp`. The library calls its InitInstance once the
// module's static objects exist and its ExitInstance when the module unloads or the process
// ends, before theApp itself is destroyed.
//
// On Windows the class library's own DllMain, linked into the module, makes those two calls. Here
// the same job falls to the module-entry object (CMake target platform_ui_module_entry), which a
// module using CWinApp must link last: its constructor then runs after the module's own static
// initialisation.
#pragma once

#include <windows.h>
#include <winuser.h>
#include <wingdi.h>

#include <windef.h>

class CWinApp {
 public:
  // Registers the object as its module's application; the module entry picks it up.
  explicit CWinApp(LPCSTR lpszAppName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp &) = delete;
  CWinApp &operator=(const CWinApp &) = delete;

  // The class library's part of start-up; an override calls it first. FALSE refuses to start.
  virtual BOOL InitInstance();
  // The class library's part of shutting down; an override returns its result last.
  virtual int ExitInstance();

  LPCSTR m_pszAppName;
  // The module that holds the application (set by the module entry before InitInstance).
  HINSTANCE m_hInstance = nullptr;
};

// The module whose resources the class library loads from: the calling module's (each module
// carries its own copy of this function through its module entry).
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((visibility("hidden")))
#endif
HINSTANCE AfxGetResourceHandle();

#define afx_msg

// ---- Small geometry classes ----
class CPoint : public tagPOINT {
 public:
  CPoint() : tagPOINT{0, 0} {}
  CPoint(int initX, int initY) : tagPOINT{initX, initY} {}
};

class CSize : public tagSIZE {
 public:
  CSize() : tagSIZE{0, 0} {}
  CSize(int initCX, int initCY) : tagSIZE{initCX, initCY} {}
};

class CRect : public tagRECT {
 public:
  CRect() : tagRECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : tagRECT{l, t, r, b} {}
  CRect(const RECT &rect) : tagRECT(rect) {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  BOOL PtInRect(POINT point) const {
    return point.x >= left && point.x < right && point.y >= top && point.y < bottom;
  }
  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }
};

// ---- GDI objects and device contexts ----
class CGdiObject {
 public:
  CGdiObject() = default;
  virtual ~CGdiObject();
  CGdiObject(const CGdiObject &) = delete;
  CGdiObject &operator=(const CGdiObject &) = delete;
  BOOL DeleteObject();
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  HGDIOBJ m_hObject = nullptr;
};

class CFont : public CGdiObject {
 public:
  // nPointSize in tenths of a point; pDC unused (the screen's 96 dots per inch).
  BOOL CreatePointFont(int nPointSize, LPCSTR lpszFaceName, class CDC *pDC = nullptr);
  operator HFONT() const { return static_cast<HFONT>(m_hObject); }
};

class CDC {
 public:
  CDC() = default;
  virtual ~CDC() = default;
  CDC(const CDC &) = delete;
  CDC &operator=(const CDC &) = delete;
  HDC GetSafeHdc() const { return m_hDC; }
  operator HDC() const { return m_hDC; }
  // Returns the font selected before; the object is not owned.
  CFont *SelectObject(CFont *pFont);
  COLORREF SetTextColor(COLORREF crColor);
  COLORREF SetBkColor(COLORREF crColor);
  int SetBkMode(int nBkMode);
  // Width and height of the text in the selected font (the system font when none is).
  CSize GetTextExtent(LPCSTR lpszString, int nCount) const;

  HDC m_hDC = nullptr;

 protected:
  CFont *selectedFont = nullptr;
};

class CWnd;

// The device context of a paint: validates the window's update region, as BeginPaint does.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd *pWnd);
  ~CPaintDC() override;

 private:
  CWnd *wnd;
};

// ---- Message maps ----
class CCmdTarget;
typedef LRESULT (*AFX_MSG_HANDLER)(CCmdTarget *target, WPARAM wParam, LPARAM lParam);
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // 0 ends the map
  UINT nCode;     // notification code (WM_COMMAND)
  UINT nID;       // first control id (WM_COMMAND)
  UINT nLastID;   // last control id (WM_COMMAND)
  AFX_MSG_HANDLER handler;
};
struct AFX_MSGMAP {
  const AFX_MSGMAP *(*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY *lpEntries;
};

class CCmdTarget {
 public:
  CCmdTarget() = default;
  virtual ~CCmdTarget() = default;
  CCmdTarget(const CCmdTarget &) = delete;
  CCmdTarget &operator=(const CCmdTarget &) = delete;

 protected:
  static const AFX_MSGMAP *GetThisMessageMap();
  virtual const AFX_MSGMAP *GetMessageMap() const { return GetThisMessageMap(); }
  friend class CWnd;
};

#define DECLARE_MESSAGE_MAP()                    \
 protected:                                      \
  static const AFX_MSGMAP *GetThisMessageMap(); \
  const AFX_MSGMAP *GetMessageMap() const override;

// Each entry is a plain function that calls the handler of theClass, written in a member
// function of theClass so that protected handlers can be reached.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                  \
  const AFX_MSGMAP *theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP *theClass::GetThisMessageMap() {                             \
    typedef theClass ThisClass;                                                 \
    typedef baseClass TheBaseClass;                                             \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                              \
  {0, 0, 0, 0, nullptr}                                                                \
  }                                                                                    \
  ;                                                                                    \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                  \
  }

#define AFX_MSG_CALL(body) \
  [](CCmdTarget *t, [[maybe_unused]] WPARAM wParam, [[maybe_unused]] LPARAM lParam) -> LRESULT { body }
#define AFX_THIS static_cast<ThisClass *>(t)

#define ON_WM_PAINT() {WM_PAINT, 0, 0, 0, AFX_MSG_CALL(AFX_THIS->OnPaint(); return 0;)},
#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, AFX_MSG_CALL(AFX_THIS->OnTimer(static_cast<UINT_PTR>(wParam)); return 0;)},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, AFX_MSG_CALL(AFX_THIS->OnClose(); return 0;)},
#define ON_WM_ERASEBKGND() \
  {WM_ERASEBKGND, 0, 0, 0, AFX_MSG_CALL(return AFX_THIS->OnEraseBkgnd(CWnd::dcFromHandle(reinterpret_cast<HDC>(wParam)));)},
#define AFX_MOUSE_ENTRY(message, handler) \
  {message, 0, 0, 0, AFX_MSG_CALL(AFX_THIS->handler(static_cast<UINT>(wParam), CWnd::pointFromLParam(lParam)); return 0;)},
#define ON_WM_LBUTTONDOWN() AFX_MOUSE_ENTRY(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_MOUSE_ENTRY(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_MOUSEMOVE() AFX_MOUSE_ENTRY(WM_MOUSEMOVE, OnMouseMove)
// The list of a combo box asks its combo box for its colours (CTLCOLOR_LISTBOX).
#define ON_WM_CTLCOLOR()                                                                                 \
  {WM_CTLCOLORLISTBOX, 0, 0, 0, AFX_MSG_CALL(return reinterpret_cast<LRESULT>(AFX_THIS->OnCtlColor(     \
                                    CWnd::dcFromHandle(reinterpret_cast<HDC>(wParam)), nullptr, CTLCOLOR_LISTBOX));)},
#define ON_COMMAND(id, memberFxn) {WM_COMMAND, 0, id, id, AFX_MSG_CALL(AFX_THIS->memberFxn(); return 0;)},
#define ON_CONTROL_RANGE(wNotifyCode, id, idLast, memberFxn) \
  {WM_COMMAND, wNotifyCode, id, idLast, AFX_MSG_CALL(AFX_THIS->memberFxn(LOWORD(wParam)); return 0;)},

// ---- Windows ----
namespace uisim {
struct Window;
}

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override;

  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }
  BOOL DestroyWindow();

  void SetWindowText(LPCSTR lpszString);
  int GetWindowTextLength() const;
  int GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const;
  HICON SetIcon(HICON hIcon, BOOL bBigIcon);
  HICON GetIcon(BOOL bBigIcon) const;
  // Screen coordinates; the window's rectangle includes its frame.
  void GetWindowRect(LPRECT lpRect) const;
  void GetClientRect(LPRECT lpRect) const;
  // Frame size (cx, cy) of a top-level window, position relative to the parent for a child.
  BOOL SetWindowPos(const CWnd *pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
  void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
  BOOL ShowWindow(int nCmdShow);
  BOOL IsWindowVisible() const;
  CWnd *GetParent() const { return parentWnd; }
  UINT GetDlgCtrlID() const;

  // Thread-safe: may be called from any thread while the window exists.
  void Invalidate(BOOL bErase = TRUE);
  void InvalidateRect(LPCRECT lpRect, BOOL bErase = TRUE);
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Runs the window's handler now, on the calling thread.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer);
  BOOL KillTimer(UINT_PTR nIDEvent);

  CDC *GetDC();
  int ReleaseDC(CDC *pDC);
  void SetFont(CFont *pFont, BOOL bRedraw = TRUE);

  HWND m_hWnd = nullptr;

  // For the message map entries.
  static CDC *dcFromHandle(HDC hdc);
  static CPoint pointFromLParam(LPARAM lParam) {
    return CPoint(static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam)));
  }

  // The window procedure: the message map of the most derived class first, then its bases, then
  // the default handling.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  // The default handling of the message being handled.
  LRESULT Default();
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  afx_msg void OnPaint();
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg BOOL OnEraseBkgnd(CDC *pDC);
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnLButtonUp(UINT nFlags, CPoint point);
  afx_msg void OnMouseMove(UINT nFlags, CPoint point);
  afx_msg void OnClose();
  afx_msg HBRUSH OnCtlColor(CDC *pDC, CWnd *pWnd, UINT nCtlColor);

  bool createWindow(DWORD style, const RECT &rect, CWnd *parent, UINT id);
  uisim::Window *window() const;

  CWnd *parentWnd = nullptr;

 private:
  struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  CurrentMessage current = {0, 0, 0};
};

class CComboBox : public CWnd {
 public:
  BOOL Create(DWORD dwStyle, const RECT &rect, CWnd *pParentWnd, UINT nID);
  int AddString(LPCSTR lpszString);
  int GetCount() const;
  int GetCurSel() const;
  int SetCurSel(int nSelect);
  int GetLBText(int nIndex, LPSTR lpszText) const;
  // Opens or closes the list (closing sends CBN_CLOSEUP to the parent).
  void ShowDropDown(BOOL bShowIt = TRUE);
  BOOL GetDroppedState() const;
  int SetItemHeight(int nIndex, UINT cyItemHeight);
  int GetItemHeight(int nIndex) const;
  BOOL SetMinVisibleItems(int iMinVisible);
};

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT nIDTemplate, CWnd *pParentWnd = nullptr);
  ~CDialog() override;
  // Creates the window, runs OnInitDialog and the window's messages until EndDialog; returns its
  // result, or -1 when the window cannot be made.
  virtual INT_PTR DoModal();
  void EndDialog(int nResult);

 protected:
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  UINT m_nIDHelp;
  CWnd *m_pParentWnd;
  DECLARE_MESSAGE_MAP()
};
