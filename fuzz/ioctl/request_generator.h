// Random I/O control requests for the driver: codes (the driver's own, their neighbours in the
// same device type, any 32-bit value), buffer sizes around and away from what each code needs,
// and contents that are sometimes well formed (a live event handle, a known device message) and
// mostly not. One generator per thread, seeded, so a finding can be replayed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <random>
#include <vector>

namespace ioctlfuzz {

struct Request {
  DWORD code = 0;
  std::vector<uint8_t> input;
  bool nullInput = false;  // only with an empty input
  DWORD outputLength = 0;
  bool nullOutput = false;  // only with an empty output
};

// Input and output sizes a code of the driver needs; unknown codes need nothing and may not succeed.
struct Needs {
  bool known = false;
  DWORD input = 0;
  DWORD output = 0;
};
Needs needsOf(DWORD code);

class RequestGenerator {
 public:
  // `events` are handle values of this process that name events (some may have been closed).
  RequestGenerator(uint64_t seed, const std::vector<HANDLE> &events);
  Request next();
  // A number in [0, bound).
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>(random_() % bound); }

 private:
  DWORD pickCode();
  DWORD pickLength(DWORD needed);
  void fillInput(Request &request);
  uint64_t pickHandleValue();

  std::mt19937_64 random_;
  const std::vector<HANDLE> &events_;
};

}  // namespace ioctlfuzz
