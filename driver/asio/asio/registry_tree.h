// Registry helpers of the COM registration: creating a key and deleting a whole tree.
#pragma once

#include <windows.h>

// Opens root\path if it exists, else opens its parent and creates the last name under it
// (RegCreateKeyA). Null when neither works; the caller closes a returned key.
HKEY uCreateRegistryKey(HKEY root, const char *path);

// True when root\path can be opened.
bool uRegistryKeyExists(HKEY root, const char *path);

// Deletes root\path with everything below it: the subkeys are listed depth first, every key after
// all of its subkeys, and deleted in that order (RegDeleteKeyA on the parent with the key's
// name), so that each key is empty when it goes. False when a key could not be deleted.
bool uDeleteRegistryTree(HKEY root, const char *path);
