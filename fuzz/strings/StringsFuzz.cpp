// Fuzz target: the UTF-8/UTF-16 converters (round trip, bounds, counting) and SolString's record
// reader on a memory file. The first input byte picks the output sizes; the rest is the text.
// Seeds (StringsSeeds): UTF-8 text, bad and overlong sequences, escapes and string records.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "SolString.h"

using SOLUtils::SolString;

namespace {
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Converts with a null buffer to get the length, then into a buffer that fits, then into one of
// arbitrary size, and compares the results.
void fuzzUtf8(const std::string& bytes, unsigned pick) {
  const char* in = bytes.c_str();  // up to the first zero byte
  std::string text(in);
  int count = utf8ToUtf16(in, nullptr, 0);
  check(count >= 0);
  std::vector<char16_t> full(static_cast<size_t>(count) + 1, 0xFFFF);
  check(utf8ToUtf16(in, full.data(), count + 1) == count);
  check(full[count] == 0);
  int back = utf16ToUtf8(full.data(), nullptr, 0);
  std::vector<char> round(static_cast<size_t>(back) + 1, '#');
  check(utf16ToUtf8(full.data(), round.data(), back + 1) == back);
  // Holds for malformed UTF-8 too, so the UTF-16 form must keep enough to restore invalid bytes
  // exactly.
  check(std::string(round.data(), back) == text);

  // Ranges from 0 to count + 1. With a count of 3, a pick of 8 gives 3, room for the text without
  // its terminator, and a pick of 9 gives 4, room for both.
  int size = static_cast<int>(pick % (static_cast<unsigned>(count) + 2));
  std::vector<char16_t> part(static_cast<size_t>(size) + 2, u'#');
  int n = utf8ToUtf16(in, part.data(), size);
  check(n >= 0 && n <= size);
  check(std::memcmp(part.data(), full.data(), sizeof(char16_t) * n) == 0);
  // A terminator is written only when a unit is left over. When the text fills the buffer, the
  // filler just past it must be untouched.
  check(part[n] == (n < size ? u'\0' : u'#'));
  check(part[size + 1] == u'#');
}

void fuzzUtf16(const uint8_t* data, size_t size, unsigned pick) {
  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2) {
    // Joins two bytes, low one first, so 0x41 0x00 becomes 'A'. An odd last byte is dropped, and
    // unpaired surrogates can occur.
    char16_t u = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (!u) break;
    units += u;
  }
  int count = utf16ToUtf8(units.c_str(), nullptr, 0);
  check(count >= 0);
  std::vector<char> full(static_cast<size_t>(count) + 1, '#');
  check(utf16ToUtf8(units.c_str(), full.data(), count + 1) == count);
  check(full[count] == 0);
  check(std::strlen(full.data()) == static_cast<size_t>(count));  // never a zero inside

  int bsize = static_cast<int>(pick % (static_cast<unsigned>(count) + 2));
  std::vector<char> part(static_cast<size_t>(bsize) + 2, '#');
  int n = utf16ToUtf8(units.c_str(), part.data(), bsize);
  check(n >= 0 && n <= bsize);
  check(std::memcmp(part.data(), full.data(), n) == 0);
  check(part[n] == (n < bsize ? '\0' : '#'));
  check(part[bsize + 1] == '#');

  SolString s(units.c_str());
  check(static_cast<int>(std::strlen(s.text())) == s.length());
  // Text made from UTF-16 must survive another trip through wstr unchanged, even if the units were
  // malformed.
  SolString again(s.wstr());
  check(again == s.text());
}

void fuzzRead(const uint8_t* data, size_t size) {
  if (size == 0) return;
  std::vector<uint8_t> copy(data, data + size);
  FILE* f = fmemopen(copy.data(), copy.size(), "rb");
  if (!f) return;
  SolString s("old");
  for (int i = 0; i < 64; ++i) {
    bool ok = s.read(f);
    // Applies after a failed read too: with a one-byte input, the three characters of "old" must
    // not remain.
    check(s.length() >= 0 && static_cast<size_t>(s.length()) <= size);
    check(s.text()[s.length()] == 0);
    if (!ok) break;
  }
  std::fclose(f);
}

void fuzzEdits(const std::string& bytes, unsigned pick) {
  SolString s(bytes.c_str());
  int len = s.length();
  // The start runs from -2 to 4 and the count from -1 to 9, so negative arguments and starts past
  // the end are tried.
  SolString sub = s.substr(static_cast<int>(pick % 7) - 2, static_cast<int>(pick % 11) - 1);
  check(sub.length() <= len);
  SolString what = s.substr(static_cast<int>(pick % 5), 1 + static_cast<int>(pick % 3));
  int at = s.find(what.text(), static_cast<int>(pick % 4));
  check(at == -1 || (at >= 0 && at + what.length() <= len));
  s.replace(what.text(), sub.text());
  check(s.text()[s.length()] == 0);
  // Appending a string to itself and formatting it from its own text both read the buffer being
  // replaced, so the old text must stay valid until it has been copied.
  s += s;
  s.format("%s|%d", s.text(), s.length());
  check(s.text()[s.length()] == 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  unsigned pick = data[0];
  ++data;
  --size;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  fuzzUtf8(bytes, pick);
  fuzzUtf16(data, size, pick);
  fuzzRead(data, size);
  // Limits the input because replace can lengthen the text at each match and the append then
  // doubles it.
  if (size < 4096) fuzzEdits(bytes, pick);
  return 0;
}
