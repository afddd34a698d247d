// Puts the dialog's process-wide tables and state back to how a process starts, between tests.
#pragma once

#include "dialog/setup_dialog_state.h"

namespace dialogtest {

inline void resetDialogState() {
  DialogState &s = gDialogState;
  s.connected = false;
  s.updateRunning = false;
  s.newFirmware = false;
  s.page = 0;
  s.progress = 0;
  s.deviceMajor = 0;
  s.deviceMinor = 0;
  s.embeddedMajor = 0;
  s.embeddedMinor = 0;
  s.port = 0;
  s.otherPort = 0;
  s.searchingStep = 0;
  s.stop = false;
  s.requestTime = 0;
  s.dataReceived = false;
  s.dataReceivedTime = 0;
  s.controlPoint = kNoControlPoint;
  for (auto &value : gDialogControlValues) value = 0;
  for (DialogSlider &slider : gDialogSliders) {
    slider.value = 0;
    slider.dragging = 0;
  }
  for (DialogRadioButton &button : gDialogRadioButtons) {
    button.hitLeft = 0;
    button.hitTop = 0;
    button.hitRight = 0;
    button.hitBottom = 0;
  }
}

}  // namespace dialogtest
