// Linked last into each module that defines a CWinApp (OBJECT library platform_ui_module_entry).
// The dynamic loader runs a module's constructors in link order, so this one runs after the
// module's own static objects exist, as the class library's DllMain does on Windows: it starts the
// module's application and registers its exit against this module's handle (__dso_handle), so the
// handler runs when the module unloads or the process ends, and, being registered after theApp's
// constructor registered theApp's destructor, it runs before it. (A plain atexit is bound to the
// module only by glibc's own wrapper; under ThreadSanitizer's interceptor it is bound to the
// process and would jump into an unloaded module at exit.)
#include <afxwin.h>

#include "uisim/module_app.h"

extern "C" int __cxa_atexit(void (*handler)(void *), void *argument, void *dsoHandle);
extern "C" void *__dso_handle;

namespace {

CWinApp *gModuleApp = nullptr;

// This module's handle: the module holding this very function.
HINSTANCE thisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&thisModule), &module);
  return module;
}

void exitModuleApp(void *) {
  if (gModuleApp != nullptr) gModuleApp->ExitInstance();
  gModuleApp = nullptr;
}

__attribute__((constructor)) void enterModuleApp() {
  CWinApp *app = uisim::takeParkedModuleApp();
  if (app == nullptr) return;
  app->m_hInstance = thisModule();
  if (!app->InitInstance()) {
    // Windows would refuse to load the module; here it stays loaded, but its application is
    // closed again at once and not a second time at exit.
    app->ExitInstance();
    return;
  }
  gModuleApp = app;
  __cxa_atexit(exitModuleApp, nullptr, &__dso_handle);
}

}  // namespace

// Each module's own copy (hidden), so that the class library loads a module's resources from it.
HINSTANCE AfxGetResourceHandle() { return thisModule(); }
