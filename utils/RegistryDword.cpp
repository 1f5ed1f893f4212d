// DWORD values under HKEY_LOCAL_MACHINE.
#include "RegistryDword.h"

namespace SOLUtils {

// Each call opens its own key handle under HKEY_LOCAL_MACHINE and closes it again before
// returning, so nothing is shared between calls.
DWORD readRegistryDword(const char* keyPath, const char* valueName, DWORD defaultValue) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != LSTATUS(ERROR_SUCCESS)) return defaultValue;
  DWORD type = REG_NONE, value = 0, size = sizeof value;
  LSTATUS r = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // A value of another type can also be read with success when it fits into four bytes, so type
  // and size are checked too: a two-byte REG_BINARY gives defaultValue.
  return r == LSTATUS(ERROR_SUCCESS) && type == REG_DWORD && size == sizeof value ? value : defaultValue;
}

void writeRegistryDword(const char* keyPath, const char* valueName, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != LSTATUS(ERROR_SUCCESS))
    return;
  RegSetValueExA(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

}  // namespace SOLUtils
