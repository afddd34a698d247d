// Compiled with the Windows cross compiler against the real SDK headers: the driver's public
// headers must build there unchanged, and its GUID must convert into the SDK's GUID type.
#include <windows.h>

#include "vorflux/asio_info_access.h"
#include "vorflux/driver_interface.h"
#include "vorflux/wire_protocol.h"

static_assert(sizeof(DWORD) == 4);
static constexpr GUID kInterfaceGuid = toPlatformGuid<GUID>(kVorfluxInterfaceGuid);
static_assert(kInterfaceGuid.Data1 == 0x4A08B53Fu && kInterfaceGuid.Data4[7] == 0x1B);

int main() { return 0; }
