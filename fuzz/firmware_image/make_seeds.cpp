// make_seeds DIR: writes the fuzzer's seed corpus, small images valid and broken in each way the
// validator knows, each behind the fuzzer's mode byte.
#include <cstdio>
#include <string>
#include <vector>

#include "control/firmware_image.h"
#include "image_builder.h"

namespace {

using Image = std::vector<uint8_t>;

Image valid(size_t sections) {
  FirmwareImagePlan plan;
  plan.major = 2;
  plan.minor = 21;
  for (size_t s = 0; s < sections; ++s)
    plan.sections.push_back({static_cast<uint32_t>(0x8000 + 0x1000 * s), Image(32 * (s + 1), static_cast<uint8_t>(s))});
  return buildFirmwareImage(plan);
}

// Each seed twice: as it is (mode byte 0) and with the fuzzer's resealing of checksums (mode 3).
void write(const std::string &dir, const std::string &name, const Image &image) {
  for (const uint8_t mode : {0, 3}) {
    std::FILE *f = std::fopen((dir + "/" + name + "-" + std::to_string(mode)).c_str(), "wb");
    if (f == nullptr) return;
    std::fputc(mode, f);
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  for (size_t n = 0; n <= 3; ++n) write(dir, "valid-" + std::to_string(n), valid(n));
  Image i = valid(2);
  i.resize(75);
  write(dir, "short", i);
  i = valid(2);
  i[3] = 'x';
  write(dir, "text", i);
  i = valid(2);
  i[33] ^= 1;
  write(dir, "identity", i);
  i = valid(2);
  i.push_back(0);
  write(dir, "size", i);
  i = valid(2);
  i.back() ^= 1;
  write(dir, "payload-crc", i);
  i = valid(2);
  i.back() ^= 1;
  resealFirmwareImage(i);
  write(dir, "section-crc", i);
  i = valid(2);
  writeLe32(&i[64 + 4], 4000);
  resealFirmwareImage(i);
  write(dir, "table-past", i);
  i = valid(2);
  writeLe32(&i[64 + 24 + 4], 0xFFFFFFE0u);
  resealFirmwareSection(i, 0);
  write(dir, "length-wraps", i);
  i = valid(2);
  writeLe32(&i[64 + 12 + 4], 16);
  resealFirmwareSection(i, 0);
  write(dir, "length-odd", i);
  i = valid(2);
  writeLe32(&i[64 + 24 + 4], 0);
  resealFirmwareSection(i, 0);
  write(dir, "length-zero", i);
  return 0;
}
