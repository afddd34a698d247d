// Where Windows paths live on this machine. A path such as "c:\temp\x.flag" maps to
// <root>/c/temp/x.flag; the root is $ZEROVANTA_ROOT, or ~/.local/share/zerovanta/root for the user.
// Every stand-in that touches the file system (files, registry hive, named objects, device
// interfaces) goes through these two functions and nothing else.
#pragma once

#include <string>

namespace win32sim {

// The root folder, created if missing. Read anew on every call, so tests can switch roots.
std::string rootFolder();

// Host path for a Windows path: a drive-letter path ("c:\a\b", "C:/a/b") maps below the root
// with the drive letter in lower case and backslashes turned into slashes; any other path keeps
// its place (relative to the working folder) with its separators turned. Null or empty gives "".
std::string hostPath(const char *windowsPath);

}  // namespace win32sim
