// The registry in memory: a map from {hive, folded path} to the key's values, and open key
// records that carry the path and the access they were opened with.
#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>
#include "win/registry.h"

// Imitates the registry with one locked map from hive and lower-case path to named values. Opening
// or creating a key resolves the parent and subkey to such a path and returns a new record, which
// the caller must give back to RegCloseKey. Value calls work on a record or directly on a hive,
// check the access stored there and look the path up again each time. A switch can refuse writes
// to the machine hive.
struct HKEY__ {
  uintptr_t hive;
  std::string path;  // folded; empty for the hive itself
  REGSAM access;
};

namespace {

struct Value {
  DWORD type = REG_NONE;
  // Raw bytes as the caller gave them; no terminator is added to strings.
  std::vector<BYTE> data;
};

struct State {
  std::mutex lock;
  // Values written straight to a hive sit under its empty path.
  std::map<std::pair<uintptr_t, std::string>, std::map<std::string, Value>> keys;
  // Owns the records handed out; a handle is read only after it is found here.
  std::unordered_set<HKEY> open;
  bool denyMachineWrites = false;
};

State& state() {
  static State* s = new State;
  return *s;
}

constexpr uintptr_t kMachine = 0x80000002u;

bool isHive(HKEY key) {
  uintptr_t v = reinterpret_cast<uintptr_t>(key);
  // Hives are fixed numbers, not pointers to records, so they must be told apart before a key is
  // dereferenced.
  return v >= 0x80000000u && v <= 0x80000003u;
}

// Null folds to an empty string, so a null subkey means the key itself and a null value name
// equals an empty one.
std::string fold(LPCSTR s) {
  std::string out;
  // tolower is undefined for negative values, hence the cast.
  for (; s && *s; ++s) out.push_back(char(std::tolower(static_cast<unsigned char>(*s))));
  return out;
}

// The hive and folded path that key and subKey name; false for a key that is not open.
bool resolveLocked(State& s, HKEY key, LPCSTR subKey, uintptr_t* hive, std::string* path) {
  std::string base;
  if (isHive(key)) {
    *hive = reinterpret_cast<uintptr_t>(key);
  } else if (s.open.count(key)) {
    *hive = key->hive;
    base = key->path;
  } else {
    return false;
  }
  // A base of "software" and a subkey "Tools\One" give "software\tools\one"; an empty side adds no
  // backslash.
  std::string sub = fold(subKey);
  *path = base.empty() ? sub : sub.empty() ? base : base + "\\" + sub;
  return true;
}

bool writes(REGSAM access) { return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0; }

HKEY openLocked(State& s, uintptr_t hive, const std::string& path, REGSAM access) {
  HKEY k = new HKEY__{hive, path, access};
  s.open.insert(k);
  return k;
}

// The key record a value call works on, or null.
const HKEY__* valueKeyLocked(State& s, HKEY key, HKEY__* hiveKey) {
  // A hive has no record, so the caller's local one is filled in with full access. The result must
  // not outlive that local.
  if (isHive(key)) {
    *hiveKey = HKEY__{reinterpret_cast<uintptr_t>(key), std::string(), KEY_ALL_ACCESS};
    return hiveKey;
  }
  return s.open.count(key) ? key : nullptr;
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  if (!result) return LSTATUS(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  uintptr_t hive;
  std::string path;
  if (!resolveLocked(s, key, subKey, &hive, &path)) return LSTATUS(ERROR_INVALID_HANDLE);
  // The hive itself counts as existing even when the map has no entry for it.
  if (!path.empty() && !s.keys.count({hive, path})) return LSTATUS(ERROR_FILE_NOT_FOUND);
  // Checked after existence, so a missing key is reported as not found even while writes are
  // denied.
  if (hive == kMachine && s.denyMachineWrites && writes(access)) return LSTATUS(ERROR_ACCESS_DENIED);
  *result = openLocked(s, hive, path, access);
  return LSTATUS(ERROR_SUCCESS);
}

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, const SECURITY_ATTRIBUTES*,
                        PHKEY result, DWORD* disposition) {
  if (!result) return LSTATUS(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  uintptr_t hive;
  std::string path;
  if (!resolveLocked(s, key, subKey, &hive, &path)) return LSTATUS(ERROR_INVALID_HANDLE);
  bool exists = path.empty() || s.keys.count({hive, path});
  // Creating a key is itself a write, so a new one is refused even with read access. An existing
  // key is refused only when write access is asked for.
  if (hive == kMachine && s.denyMachineWrites && (!exists || writes(access))) return LSTATUS(ERROR_ACCESS_DENIED);
  // Creates the missing parents too: "a\b\c" adds "a", "a\b" and "a\b\c". The last find returns
  // npos, which makes substr take the whole path and ends the loop. Parents that exist keep their
  // values.
  for (size_t at = 0; !exists && at != std::string::npos;) {
    at = path.find('\\', at + 1);
    s.keys[{hive, path.substr(0, at)}];
  }
  if (disposition) *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  *result = openLocked(s, hive, path, access);
  return LSTATUS(ERROR_SUCCESS);
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  if (data && !size) return LSTATUS(ERROR_INVALID_PARAMETER);
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  HKEY__ hiveKey{};
  const HKEY__* k = valueKeyLocked(s, key, &hiveKey);
  if (!k) return LSTATUS(ERROR_INVALID_HANDLE);
  if (!(k->access & KEY_QUERY_VALUE)) return LSTATUS(ERROR_ACCESS_DENIED);
  auto keyIt = s.keys.find({k->hive, k->path});
  // Happens for a hive without values of its own, and for a key opened before clearRegistry.
  if (keyIt == s.keys.end()) return LSTATUS(ERROR_FILE_NOT_FOUND);
  auto it = keyIt->second.find(fold(valueName));
  if (it == keyIt->second.end()) return LSTATUS(ERROR_FILE_NOT_FOUND);
  const Value& v = it->second;
  // Set before the size check, so a caller with too small a buffer still learns the type.
  if (type) *type = v.type;
  DWORD need = DWORD(v.data.size());
  if (!data) {
    if (size) *size = need;
    return LSTATUS(ERROR_SUCCESS);
  }
  // Read before size is overwritten. With room for 4 and a need of 10, size becomes 10, data stays
  // untouched and the result is ERROR_MORE_DATA.
  DWORD room = *size;
  *size = need;
  if (room < need) return LSTATUS(ERROR_MORE_DATA);
  std::copy(v.data.begin(), v.data.end(), data);
  return LSTATUS(ERROR_SUCCESS);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (size && !data) return LSTATUS(ERROR_INVALID_PARAMETER);
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  HKEY__ hiveKey{};
  const HKEY__* k = valueKeyLocked(s, key, &hiveKey);
  if (!k) return LSTATUS(ERROR_INVALID_HANDLE);
  // The denial is tested on each write, so it also stops handles opened before it was switched on.
  if (!(k->access & KEY_SET_VALUE) || (k->hive == kMachine && s.denyMachineWrites))
    return LSTATUS(ERROR_ACCESS_DENIED);
  // Adds the key and the value when absent, so a write brings back a key that clearRegistry
  // removed.
  Value& v = s.keys[{k->hive, k->path}][fold(valueName)];
  v.type = type;
  // A size of 0 stores an empty value, and data may then be null.
  v.data.assign(data, data + size);
  return LSTATUS(ERROR_SUCCESS);
}

LSTATUS RegCloseKey(HKEY key) {
  if (isHive(key)) return LSTATUS(ERROR_SUCCESS);
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // Erased by pointer value before the delete, so closing twice gives an error instead of a second
  // delete.
  if (!s.open.erase(key)) return LSTATUS(ERROR_INVALID_HANDLE);
  delete key;
  return LSTATUS(ERROR_SUCCESS);
}

namespace winstub {

void denyMachineRegistryWrites(bool deny) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.denyMachineWrites = deny;
}

void clearRegistry() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // Open handles stay open and counted; reads through them find nothing until something is written
  // again.
  s.keys.clear();
}

size_t openRegistryKeyCount() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.open.size();
}

}  // namespace winstub
