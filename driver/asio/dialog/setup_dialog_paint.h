// Painting the settings dialog from its process-wide state: the page's background, its content,
// the LED row and the veils, into the graphics of an off-screen bitmap of the background's size.
// Radio buttons' hit rectangles are filled in on the way.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <gdiplus.h>

#include "dialog/setup_dialog_images.h"

// The background of what the state shows: the not-connected page, or the current page's.
UINT uSetupDialogBackgroundId();

void uPaintSetupDialog(Gdiplus::Graphics &graphics, SetupDialogImages &images);
