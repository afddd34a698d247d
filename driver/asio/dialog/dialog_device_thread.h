// The settings dialog's device thread and the control API callbacks that feed it. While the
// dialog is open the thread notices whether the mixer is reachable or sits in its firmware loader,
// reads its firmware versions and USB ports, asks it for all its control values, paces the
// repaints and runs a firmware update when one is asked for. The callbacks store the mixer's
// control values and port changes into the dialog's state.
//
// The thread and the callbacks reach the dialog only through the process-wide instance, under a
// lock: once the dialog's close has detached it (a thread that did not end in time), neither
// touches the dialog or its window again.
#pragma once

#include <windows.h>

#include "control/control_api.h"

class AAsioSetupDialog;

// The thread's procedure; the argument is the dialog.
DWORD WINAPI uSetupDialogDeviceThreadProc(LPVOID dialog);

// Forgets the dialog: the thread and the callbacks leave it alone from now on.
void uDetachSetupDialog(AAsioSetupDialog *dialog);
// Repaints the whole open dialog, if there is one (any thread).
void uRepaintSetupDialog();

void uSetupDialogHidiMessageCallback(unsigned char *hidiSlot);
void uSetupDialogPortStatusCallback(UsbPortStatus *status);
void uSetupDialogFirmwareProgressCallback(unsigned char *percent);
