// Stands in for the settings program in the applet's tests: copied to the install location as
// Mixcenter.exe, it proves it ran by writing its command line into "probe_ran.txt" beside itself.
#include <unistd.h>

#include <fstream>
#include <string>

int main(int argc, char **argv) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  std::string folder(self);
  folder.resize(folder.find_last_of('/'));
  std::ofstream marker(folder + "/probe_ran.txt.part");
  for (int i = 0; i < argc; ++i) marker << argv[i] << "\n";
  marker.close();
  // Appears whole or not at all.
  return std::rename((folder + "/probe_ran.txt.part").c_str(), (folder + "/probe_ran.txt").c_str()) == 0 ? 0 : 1;
}
