// The dialog's life: construction, start-up, painting, close and destruction.
#include "dialog/setup_dialog.h"

#include <cstdio>

#include "asio/settings_key.h"
#include "control/control_api.h"
#include "dialog/dialog_device_thread.h"
#include "dialog/setup_dialog_paint.h"
#include "diagnostics/debug_log.h"

namespace {
constexpr const char *kDialogTitle = "Zerovanta Audio Driver Control Panel";
// Items run from 2.5 mV in steps of 0.5 mV: item 0 is 2.5 and item 15 is 10.0.
constexpr int kSensitivityItems = 16;
}  // namespace

BEGIN_MESSAGE_MAP(AAsioSetupDialog, CDialog)
ON_WM_TIMER()
ON_WM_PAINT()
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_ERASEBKGND()
ON_CONTROL_RANGE(CBN_CLOSEUP, kFirstSensitivityComboId, kFirstSensitivityComboId + kDialogInputChannelCount - 1,
                 OnSensitivityChosen)
END_MESSAGE_MAP()

AAsioSetupDialog::AAsioSetupDialog(CWnd *pParent)
    : CDialog(kSetupDialogTemplate, pParent), fImages(AfxGetResourceHandle()) {
  // May be null; the device thread then opens a handle and hands it over through
  // adoptDeviceHandle().
  fDevice = uQzOpenForDialog();
}

AAsioSetupDialog::~AAsioSetupDialog() {
  fListFont.DeleteObject();
  // A device thread that did not end in time may still use the handle; it is left open then.
  void *device = fDevice.exchange(nullptr);
  if (device != nullptr && !fDeviceThreadDetached) QZ17_close(device);
  // The thread handle is closed whether or not the thread has ended.
  if (fDeviceThread != nullptr) CloseHandle(fDeviceThread);
}

void *AAsioSetupDialog::adoptDeviceHandle(void *device) {
  void *expected = nullptr;
  // Keeps the first handle stored: when fDevice is null the given handle is adopted and returned,
  // otherwise the held one is returned and the caller closes its own.
  return fDevice.compare_exchange_strong(expected, device) ? device : expected;
}

BOOL AAsioSetupDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(kDialogTitle);
  SetIcon(static_cast<HICON>(LoadImageA(AfxGetResourceHandle(), MAKEINTRESOURCEA(kSetupDialogIcon), IMAGE_ICON, 16, 16,
                                        LR_SHARED)),
          FALSE);
  fListFont.CreatePointFont(80, "Arial");
  resizeToBackground();

  // Reset before the thread starts, or a stop left over from an earlier close would end the new
  // thread at once.
  gDialogState.stop = false;
  fDeviceThread = CreateThread(nullptr, 0, uSetupDialogDeviceThreadProc, this, 0, nullptr);
  if (fDeviceThread == nullptr) uDebugLogLine(1, "Failed to start the dialog's device thread");
  createSensitivityBoxes();

  const DWORD stored = uReadBufferSizeMillisecs();
  // A stored 1 shows as 0 on the fader; any other value shows as stored.
  gDialogSliders[kBufferFaderSlider].value = stored == 1 ? 0 : static_cast<int32_t>(stored);
  return TRUE;
}

void AAsioSetupDialog::resizeToBackground() {
  CGdiPlusBitmap &background = fImages[kImagePreferencesPage];
  // Falls back to the fixed client size when the background image did not load.
  const int width = background.width() != 0 ? static_cast<int>(background.width()) : kDialogClientWidth;
  const int height = background.height() != 0 ? static_cast<int>(background.height()) : kDialogClientHeight;
  CRect window, client;
  GetWindowRect(&window);
  GetClientRect(&client);
  // The frame is the window size minus the client size. Example: a 669 by 327 background with a 16
  // by 39 frame gives a 685 by 366 window.
  SetWindowPos(nullptr, 0, 0, width + window.Width() - client.Width(), height + window.Height() - client.Height(),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void AAsioSetupDialog::createSensitivityBoxes() {
  for (int i = 0; i < kDialogInputChannelCount; ++i) {
    AComboBoxColorOverride &box = fSensitivityBoxes[i];
    const int x = static_cast<int>(gDialogInputChannels[i].x);
    // The box is created at a provisional rectangle and moved once the height of its field is
    // known.
    if (!box.Create(WS_CHILD | CBS_DROPDOWNLIST, CRect(x + 10, 111, x + 72, 131), this, kFirstSensitivityComboId + i)) {
      uDebugLogLine(1, "Failed to create combo box %d", i);
      continue;
    }
    box.setListFont(&fListFont);
    box.SetMinVisibleItems(kSensitivityItems);
    CRect client;
    box.GetClientRect(&client);
    // Placed so that the bottom of the field sits at y 131; for a drop-down list, the window
    // height also bounds the dropped list.
    box.MoveWindow(x + 10, 131 - client.Height(), 62, 999);
    for (int item = 0; item < kSensitivityItems; ++item) {
      char text[16];
      std::snprintf(text, sizeof text, "%.1f mV", item * 0.5 + 2.5);
      box.AddString(text);
    }
    CDC *dc = box.GetDC();
    if (dc == nullptr) {
      uDebugLogLine(1, "Failed to retrieve combo box dc");
      // Without a DC, the box keeps its default item height.
      continue;
    }
    // The item height is the pixel height of "Mg" in the box's DC.
    box.SetItemHeight(0, static_cast<UINT>(dc->GetTextExtent("Mg", 2).cy));
    box.ReleaseDC(dc);
  }
}

void AAsioSetupDialog::syncSensitivityBoxes() {
  for (int i = 0; i < kDialogInputChannelCount; ++i) {
    const DialogInputChannel &channel = gDialogInputChannels[i];
    AComboBoxColorOverride &box = fSensitivityBoxes[i];
    // Skipped when the box was not created, when the channel's kind control is nonzero, or while
    // its list is open, so a choice in progress is not overwritten.
    if (box.GetSafeHwnd() == nullptr || uDialogControlValue(channel.kindControlChange) != 0 || box.GetDroppedState()) {
      continue;
    }
    // The sensitivity value is used directly as the item index.
    box.SetCurSel(uDialogControlValue(channel.sensitivityControlChange));
  }
}

// Background erasing is skipped; OnPaint draws the whole picture at once from an off-screen
// bitmap.
BOOL AAsioSetupDialog::OnEraseBkgnd(CDC *) { return TRUE; }

void AAsioSetupDialog::OnPaint() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
  CPaintDC dc(this);
  syncSensitivityBoxes();
  CGdiPlusBitmap &background = fImages[uSetupDialogBackgroundId()];
  const INT width = background.width() != 0 ? static_cast<INT>(background.width()) : kDialogClientWidth;
  const INT height = background.height() != 0 ? static_cast<INT>(background.height()) : kDialogClientHeight;
  // The frame is composed off-screen at the background's size and copied to the screen in one
  // DrawImage call.
  Gdiplus::Bitmap offscreen(width, height, PixelFormat32bppARGB);
  {
    // The Graphics on the off-screen bitmap is scoped so that it ends before the bitmap is drawn
    // to the screen.
    Gdiplus::Graphics graphics(&offscreen);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    graphics.SetCompositingQuality(Gdiplus::CompositingQualityHighQuality);
    uPaintSetupDialog(graphics, fImages);
  }
  Gdiplus::Graphics screen(dc.GetSafeHdc());
  screen.DrawImage(&offscreen, 0, 0);
}

void AAsioSetupDialog::OnCancel() {
  if (gDialogState.updateRunning.load()) {
    // The update cannot be stopped half-way and the dialog shows its progress: it stays open.
    uDebugLogLine(2, "Close refused while the firmware update runs");
    return;
  }
  // The fader's value is saved before the thread is stopped.
  uWriteBufferSizeMillisecs(static_cast<DWORD>(gDialogSliders[kBufferFaderSlider].value.load()));
  gDialogState.stop = true;
  // The thread is given kDeviceThreadStopWaitMs to end. If it has not ended by then, the dialog is
  // detached so that neither the thread nor the callbacks reach it again, and the destructor
  // leaves the device handle open.
  if (fDeviceThread != nullptr && WaitForSingleObject(fDeviceThread, kDeviceThreadStopWaitMs) != WAIT_OBJECT_0) {
    uDebugLogLine(1, "Dialog device thread did not end in time; detached from the dialog");
    uDetachSetupDialog(this);
    fDeviceThreadDetached = true;
  }
  CDialog::OnCancel();
}
