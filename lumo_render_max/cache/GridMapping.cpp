// Grid channel mapping text: parsing into channel maps and mapping lists, formatting, the
// default mapping, and the channel-name table that the library fills at load.
#include "GridMapping.h"
#include <climits>
#include <cstring>

using SOLUtils::SolString;

namespace CacheIO {
namespace {

// Filled at library load, destroyed at unload.
const SolString g_channelNames[kChannelNameCount] = {
    "",                      // 0
    "Temperature_sol",       // 1
    "Smoke_sol",             // 2
    "Speed_sol",             // 3
    "VelocityX_sol",         // 4
    "VelocityY_sol",         // 5
    "VelocityZ_sol",         // 6
    "ColorR_sol",            // 7
    "ColorG_sol",            // 8
    "ColorB_sol",            // 9
    "Fuel_sol",              // 10
    "",                      // 11
    "",                      // 12
    "",                      // 13
    "WaveletEnergy_sol",     // 14
    "AdvectionOriginX_sol",  // 15
    "AdvectionOriginY_sol",  // 16
    "AdvectionOriginZ_sol",  // 17
    "",                      // 18
    "WaveletU_sol",          // 19
    "WaveletV_sol",          // 20
    "WaveletW_sol",          // 21
    "Viscosity_sol",         // 22
    "TexU_sol",              // 23
    "TexV_sol",              // 24
    "TexW_sol",              // 25
    "",                      // 26
};

// atoi over [p, end) that saturates at the int range instead of overflowing.
int saturatingAtoi(const char* p, const char* end) {
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  long long v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    // The clamp after every digit keeps v at 2147483648 or less, so the next multiplication can't
    // overflow. That bound is one above INT_MAX so that "-2147483648" still comes out as INT_MIN,
    // while "99999999999" ends as INT_MAX.
    v = v * 10 + (*p - '0');
    if (v > (long long)INT_MAX + 1) v = (long long)INT_MAX + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

// One "index,name" entry of a mapping text.
struct Entry {
  // All three point into the caller's text: the index is [index, comma) and the name is [comma +
  // 1, end), neither of them terminated.
  const char* index;
  const char* comma;
  const char* end;  // the ';' or the terminator
};

// Calls visit(entry) for every entry that has a ','; returns false when visit does.
template <class Visit>
bool forEachEntry(const char* text, Visit visit) {
  for (const char* p = text; *p;) {
    const char* end = p;
    while (*end && *end != ';') ++end;
    // The search stops at this entry's end, so a ',' of a later entry is not taken for this one.
    // Only the first ',' splits: "4,a,b;" has the name "a,b".
    const char* comma = static_cast<const char*>(std::memchr(p, ',', size_t(end - p)));
    if (comma && !visit(Entry{p, comma, end})) return false;
    // At the terminator p stays there and ends the loop, so a last entry without ';' is still
    // visited.
    p = *end ? end + 1 : end;
  }
  return true;
}

// The lengths are compared first, so "Smoke" does not match "Smoke_sol"; letter case counts.
bool equalsName(const SolString& name, const char* p, const char* end) {
  size_t n = size_t(end - p);
  return size_t(name.length()) == n && std::memcmp(name.text(), p, n) == 0;
}

}  // namespace

// Returns a reference into the table, so an id out of range falls back to entry 0, whose name is
// empty.
const SolString& gridChannelName(int id) {
  if (id < 0 || id >= kChannelNameCount) return g_channelNames[0];
  return g_channelNames[id];
}

bool parseChannelMap(const char* text, int32_t map[kChannelMapSize]) {
  if (!text || !*text) return false;
  for (int i = 0; i < kChannelMapSize; ++i) map[i] = 0;
  bool read = false;
  forEachEntry(text, [&](const Entry& e) {
    // Set before the index is checked: "99,x;" alone gives true with a map of zeros.
    read = true;
    int index = saturatingAtoi(e.index, e.comma);
    if (index < 0 || index >= kChannelMapSize) return true;
    int id = 0;
    for (int k = 0; k < kChannelNameCount; ++k) {
      if (!equalsName(g_channelNames[k], e.comma + 1, e.end)) continue;
      if (k == kChannelNameCount - 1) return true;  // the last entry changes nothing
      id = k;
      break;
    }
    // A later entry for the same index replaces the earlier one, even with 0 when its name is
    // unknown.
    map[index] = id;
    return true;
  });
  return read;
}

// A null text succeeds and appends nothing. The list is not cleared first, and after a failure it
// keeps the entries appended so far.
bool parseGridMappings(const char* text, GridMappingList& list) {
  if (!text) return true;
  return forEachEntry(text, [&](const Entry& e) {
    GridMapping m;
    int n = int(e.end - (e.comma + 1));
    // The name is copied as raw bytes, so the room has to be reserved first and the terminator and
    // length set by hand.
    if (!m.name.reserve(n)) return false;
    std::memcpy(m.name.text(), e.comma + 1, size_t(n));
    m.name.text()[n] = 0;
    m.name.setLength(n);
    m.channel = saturatingAtoi(e.index, e.comma);
    m.scale = 1.0f;
    return list.appendItem(m);
  });
}

SolString formatGridMappings(const GridMappingList& list) {
  SolString out;
  // The longest text, "-2147483648,", takes 12 characters and the terminator.
  char number[16];
  for (int i = 0; i < list.count; ++i) {
    std::snprintf(number, sizeof(number), "%d,", int(list.items[i].channel));
    out += number;
    out += list.items[i].name;
    out += ';';
  }
  return out;
}

SolString defaultGridMappings() {
  GridMappingList list;
  for (int id = 1; id <= 25; ++id) {
    // Ids 11, 12 and 13 drop out by their empty names, which leaves 20 entries. The names must
    // already be constructed, so this can't run before the library's load has filled the table.
    if (id == 3 || id == 18 || g_channelNames[id].length() == 0) continue;
    GridMapping m;
    m.name = g_channelNames[id];
    m.channel = id;
    list.appendItem(m);
  }
  return formatGridMappings(list);
}

// A null path and a path ending in '.' both give the empty text; "a.0001.KEL" gives "kel".
SolString getFileExtension(const char* path) {
  SolString ext;
  const char* dot = path ? std::strrchr(path, '.') : nullptr;
  if (!dot) return ext;
  ext = dot + 1;
  ext.toLower();
  return ext;
}

}  // namespace CacheIO
