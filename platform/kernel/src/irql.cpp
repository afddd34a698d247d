#include "irql.h"

#include <string>

#include "kmsim/bugcheck.h"

namespace kmsim {
namespace {
thread_local KIRQL tlsIrql = PASSIVE_LEVEL;
}

KIRQL currentIrql() { return tlsIrql; }
void setCurrentIrql(KIRQL irql) { tlsIrql = irql; }

namespace {
const char *irqlName(unsigned irql) {
  switch (irql) {
    case PASSIVE_LEVEL: return "PASSIVE_LEVEL";
    case APC_LEVEL: return "APC_LEVEL";
    case DISPATCH_LEVEL: return "DISPATCH_LEVEL";
    default: return "a device IRQL";
  }
}
}  // namespace

bool requireIrqlAtMost(unsigned highest, const char *call) {
  const KIRQL irql = currentIrql();
  if (irql <= highest) return true;
  reportBug(std::string(call) + " called at " + irqlName(irql) + " (allowed at most " + irqlName(highest) + ")");
  return false;
}

}  // namespace kmsim

extern "C" KIRQL KeGetCurrentIrql(void) { return kmsim::currentIrql(); }
