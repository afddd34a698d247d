// Security descriptors are recorded, not enforced: objects of this stand-in always carry the
// creating user's default protection (see SECURITY_DESCRIPTOR in winbase.h).
#include <windows.h>

extern "C" {

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  if (pSecurityDescriptor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dwRevision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  auto *sd = static_cast<SECURITY_DESCRIPTOR *>(pSecurityDescriptor);
  *sd = SECURITY_DESCRIPTOR{};
  sd->Revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                                      BOOL bDaclDefaulted) {
  auto *sd = static_cast<SECURITY_DESCRIPTOR *>(pSecurityDescriptor);
  if (sd == nullptr || sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  WORD control = sd->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
  if (bDaclPresent) {
    control |= SE_DACL_PRESENT;
    if (bDaclDefaulted) control |= SE_DACL_DEFAULTED;
    sd->Dacl = pDacl;  // a null DACL is recorded as such
  } else {
    sd->Dacl = nullptr;
  }
  sd->Control = control;
  return TRUE;
}

}  // extern "C"
