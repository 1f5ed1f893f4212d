// Fuzz target: parseUserPropFloat over any buffer and key. The first input byte is the key's
// length; the key's bytes follow, then the buffer (each up to its first zero byte). A found
// value must come from a line that holds the key and an '='.
// Seeds (UserPropsSeeds): property lines with commas, several '=', line ends and long lines.
#include <cstdint>
#include <cstring>
#include <string>
#include "max/NodeProperties.h"

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t keyLength = data[0] % 64;
  if (size < 1 + keyLength) return 0;
  const std::string key(reinterpret_cast<const char*>(data + 1), keyLength);
  const std::string buffer(reinterpret_cast<const char*>(data + 1 + keyLength), size - 1 - keyLength);
  float value = 12345.0f;
  const bool found = parseUserPropFloat(buffer.c_str(), key.c_str(), &value);
  if (found) {
    const char* at = std::strstr(buffer.c_str(), key.c_str());
    check(at != nullptr && *key.c_str() != 0);
    const char* end = std::strchr(at, '\n');
    const std::string line(at, end ? size_t(end - at) : std::strlen(at));
    check(line.find('=') != std::string::npos);
  } else {
    check(value == 12345.0f);
  }
  return 0;
}
