// The debug log for programs outside the DLL that use its firmware image code (the generator, the
// fuzzer's seed maker): each message is kept, not printed, and the last one can be shown when a
// check fails.
#pragma once

const char *lastFirmwareLogLine();
