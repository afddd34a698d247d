// Driver bugs the platform detects (a request completed twice, a bad handle, waiting at dispatch
// level, a spin lock taken twice ...). Real Windows stops the machine; the stand-in reports them
// to a handler, which by default prints the report and aborts. Tests install a handler that
// collects reports and check them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kmsim {

using BugHandler = std::function<void(const std::string &report)>;
// Returns the previous handler. An empty handler restores the default (print and abort).
BugHandler setBugHandler(BugHandler handler);
void reportBug(const std::string &report);

// The IRQL rules Driver Verifier enforces: reports `call` as a bug when the current thread runs
// above `highest` (0 passive, 1 APC, 2 dispatch level) and returns false then.
bool requireIrqlAtMost(unsigned highest, const char *call);

// Collects reports for its lifetime instead of aborting.
class BugCapture {
 public:
  BugCapture();
  ~BugCapture();
  BugCapture(const BugCapture &) = delete;
  BugCapture &operator=(const BugCapture &) = delete;
  std::vector<std::string> reports() const;

 private:
  BugHandler previous_;
  struct State;
  State *state_;
};

}  // namespace kmsim
