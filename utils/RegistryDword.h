// DWORD values under HKEY_LOCAL_MACHINE: the user settings of the curve controls (mark size).
// Failures fall back to the default (read) or are ignored (write).
#pragma once
#include <windows.h>

namespace SOLUtils {

// The REG_DWORD value, or the default when the key or value is missing or of another type.
DWORD readRegistryDword(const char* keyPath, const char* valueName, DWORD defaultValue);
// Creates the key when needed and sets the REG_DWORD value; a failure is ignored.
void writeRegistryDword(const char* keyPath, const char* valueName, DWORD value);

}  // namespace SOLUtils
