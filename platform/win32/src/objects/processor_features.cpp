// Processor features: what this processor and the system's saving of its registers allow. A
// feature the system does not save across thread switches (AVX without XSAVE support) counts as
// absent, as Windows reports it. ZEROVANTA_PROCESSOR_FEATURES_ABSENT (feature numbers separated by
// commas) makes this machine stand in for an older processor, so both paths of code that chooses
// by feature can be run here.
#include <cstdlib>
#include <cstring>

#include <windows.h>

namespace {

bool markedAbsent(DWORD feature) {
  const char *absent = std::getenv("ZEROVANTA_PROCESSOR_FEATURES_ABSENT");
  if (absent == nullptr) return false;
  for (const char *p = absent; *p != '\0';) {
    char *end = nullptr;
    const unsigned long number = std::strtoul(p, &end, 10);
    if (end == p) break;
    if (number == feature) return true;
    p = *end == ',' ? end + 1 : end;
  }
  return false;
}

}  // namespace

extern "C" {

BOOL WINAPI IsProcessorFeaturePresent(DWORD ProcessorFeature) {
  if (markedAbsent(ProcessorFeature)) return FALSE;
  // Callers may ask while libraries are still being initialised, before the compiler's own
  // start-up code has read the processor.
  __builtin_cpu_init();
  switch (ProcessorFeature) {
    case PF_XMMI64_INSTRUCTIONS_AVAILABLE:
      return __builtin_cpu_supports("sse2") ? TRUE : FALSE;
    case PF_AVX_INSTRUCTIONS_AVAILABLE:
      // The compiler's check reads the OS-enabled state (XCR0) as well as the CPUID bit.
      return __builtin_cpu_supports("avx") ? TRUE : FALSE;
    default:
      return FALSE;
  }
}

}  // extern "C"
