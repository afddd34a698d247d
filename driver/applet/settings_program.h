// Starting the maker's settings program from the package's install location.
#pragma once

// Reads the install location that the package's installer leaves in its uninstall entry and
// starts "Mixcenter.exe" from there. The location is expected to end with a path separator; the
// program name is appended as it is. False when the location cannot be read (nothing is
// started); true otherwise, whether the program started or not.
bool uStartSettingsProgram();
