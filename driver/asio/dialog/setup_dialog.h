// AAsioSetupDialog: the ASIO driver's own settings window, a fixed-size, fully custom-drawn modal
// dialog over the mixer's preferences (four pages and a not-connected page). Drawing is in
// setup_dialog_paint.cpp, the mouse in setup_dialog_input.cpp, the device thread that keeps the
// shown state current in dialog_device_thread.cpp; the tables they share in setup_dialog_state.h.
#pragma once

#include <afxwin.h>

#include <atomic>
#include <cstdint>

#include "dialog/combo_box_color_override.h"
#include "dialog/setup_dialog_images.h"
#include "dialog/setup_dialog_state.h"

inline constexpr UINT kSetupDialogTemplate = 101;
inline constexpr UINT kSetupDialogIcon = 115;
inline constexpr UINT kFirstSensitivityComboId = 300;
inline constexpr UINT_PTR kBufferFaderTimer = 1;
inline constexpr DWORD kBufferFaderTimerMs = 100;
inline constexpr DWORD kDeviceThreadStopWaitMs = 10000;
// The client area when the page backgrounds are missing: their size.
inline constexpr int kDialogClientWidth = 669;
inline constexpr int kDialogClientHeight = 327;

class AAsioSetupDialog : public CDialog {
 public:
  explicit AAsioSetupDialog(CWnd *pParent = nullptr);
  ~AAsioSetupDialog() override;

  // The control API handle the dialog and its device thread use (null until one opened).
  void *deviceHandle() const { return fDevice.load(); }
  // Takes an opened handle when the dialog has none yet; the handle in use afterwards (the
  // caller closes its own when it was not taken).
  void *adoptDeviceHandle(void *device);
  SetupDialogImages &images() { return fImages; }

 protected:
  BOOL OnInitDialog() override;
  void OnCancel() override;

  afx_msg void OnPaint();
  afx_msg BOOL OnEraseBkgnd(CDC *pDC);
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnLButtonDown(UINT nFlags, CPoint point);
  afx_msg void OnMouseMove(UINT nFlags, CPoint point);
  afx_msg void OnSensitivityChosen(UINT nID);
  DECLARE_MESSAGE_MAP()

 private:
  void resizeToBackground();
  void createSensitivityBoxes();
  void syncSensitivityBoxes();
  void clickPageTargets(CPoint point);
  // Moves a dragged slider to the point; true when its value changed.
  bool dragSlider(int index, CPoint point);
  void applyBufferSizeAndSliders();
  CRect sliderRepaintRect(int index);
  void sendControlChange(int controlChange, int value);

  std::atomic<void *> fDevice{nullptr};
  HANDLE fDeviceThread = nullptr;
  AComboBoxColorOverride fSensitivityBoxes[kDialogInputChannelCount];
  CFont fListFont;
  SetupDialogImages fImages;
  uint32_t fLastFaderMove = 0;
  bool fDeviceThreadDetached = false;
};
