// What COM calls need to know of the calling thread's CoInitialize(Ex) count.
#pragma once

namespace win32sim {

// True between a thread's first successful CoInitialize(Ex) and its matching CoUninitialize.
bool comInitializedOnThisThread();

}  // namespace win32sim
