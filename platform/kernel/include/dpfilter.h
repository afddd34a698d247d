// Component ids of the kernel debugger's print filter (DbgPrintEx).
#pragma once

typedef enum _DPFLTR_TYPE {
  DPFLTR_IHVDRIVER_ID = 77,  // third-party drivers
} DPFLTR_TYPE;
