// The process-wide counts behind DllCanUnloadNow.
#pragma once

#include <windows.h>

void uComObjectCreated();
void uComObjectDestroyed();
void uComServerLock(bool lock);
