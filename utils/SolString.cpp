// SolString storage: header + characters in one block from the library allocator. A string whose
// block could not be had points at a shared, never written empty block of capacity 0, so its text
// stays valid and every later growth tries the allocator again.
#include "SolString.h"
#include <climits>
#include <cstring>
#include <utility>
#include "sol_alloc.h"

namespace SOLUtils {

// Sits directly in front of the characters, and m_text points just behind it. A capacity of 0
// marks the shared empty block, which is neither written nor freed. wide is the UTF-16 copy made
// by wstr; it belongs to the string and moves along when the block is replaced.
struct SolString::Header {
  int32_t capacity;
  int32_t length;
  char16_t* wide;
};

namespace {
const int64_t kHeaderBytes = 16;
const int64_t kMaxCapacity = INT32_MAX;
// Records beyond this are read in steps when the stream cannot tell its size.
const int64_t kReadStep = int64_t(1) << 20;

alignas(16) char g_emptyBlock[kHeaderBytes + 1] = {};
char* emptyText() { return g_emptyBlock + kHeaderBytes; }
const char16_t kEmptyWide[1] = {0};

// Adds about an eighth, and at least 2, so the result exceeds n and grow's test holds afterwards:
// 0 gives 2, and 100 gives 100 + (117 >> 3) = 114.
int64_t capacityFor(int64_t n) { return n + ((n + 17) >> 3); }

// Bytes between the current position and the end of the stream, or -1 when it cannot tell.
int64_t bytesLeft(FILE* f) {
  // Streams that cannot seek, such as pipes, fail here or at the seek and give -1. On success the
  // position is put back where it was.
  long pos = std::ftell(f);
  if (pos < 0) return -1;
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(f);
  if (std::fseek(f, pos, SEEK_SET) != 0) return -1;
  return end < pos ? 0 : int64_t(end) - pos;
}
}  // namespace

SolString::Header* SolString::header() const {
  static_assert(sizeof(Header) == kHeaderBytes, "the characters follow the header");
  return reinterpret_cast<Header*>(m_text - kHeaderBytes);
}

bool SolString::ownsBlock() const { return header()->capacity > 0; }

int SolString::length() const { return header()->length; }
int SolString::capacity() const { return header()->capacity; }

// Makes room for n characters and the terminator, hence the strict comparison of capacity with n.
// A false result leaves text and block as they were. A true one may have moved the text, so
// pointers into it taken earlier are no longer valid.
bool SolString::grow(int64_t n) {
  Header* h = header();
  if (h->capacity > n) return true;
  int64_t cap = capacityFor(n);
  if (n < 0 || cap > kMaxCapacity) {
    logMessage("[ERROR] SolString cannot hold %lld characters!\n", static_cast<long long>(n));
    return false;
  }
  char* block = static_cast<char*>(lumalloc(static_cast<size_t>(cap + kHeaderBytes + 1)));
  if (!block) {
    logMessage("[ERROR] SolString failed to allocate %lld characters!\n",
               static_cast<long long>(cap));
    return false;
  }
  // The whole header is copied, so the length and the wide copy pass to the new block. The old
  // block is then freed without freeing wide.
  Header* nh = reinterpret_cast<Header*>(block);
  *nh = *h;
  std::memcpy(block + kHeaderBytes, m_text, static_cast<size_t>(h->length) + 1);
  nh->capacity = static_cast<int32_t>(cap);
  if (ownsBlock()) lufree(h);
  m_text = block + kHeaderBytes;
  return true;
}

// Compares addresses as integers, because ordering pointers into different blocks is not defined.
// On the shared block it holds for the text of any other string that also uses that block.
bool SolString::inBlock(const char* p) const {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  uintptr_t b = reinterpret_cast<uintptr_t>(m_text);
  return a >= b && a <= b + static_cast<uintptr_t>(header()->capacity);
}

// The caller guarantees that n fits. The test keeps the terminator and the length from being
// written into the block shared by all strings without storage.
void SolString::setLengthRaw(int n) {
  if (!ownsBlock()) return;
  m_text[n] = 0;
  header()->length = n;
}

// If the text cannot be stored the string becomes empty, unlike appendBytes, which keeps the old
// text.
void SolString::assignBytes(const char* p, int64_t n) {
  if (inBlock(p)) {  // a piece of the own text: it already fits
    // Source and target can overlap, for example when a string is assigned its own tail, so memcpy
    // would not do.
    std::memmove(m_text, p, static_cast<size_t>(n));
  } else {
    if (!grow(n)) {
      setLengthRaw(0);
      return;
    }
    if (n) std::memcpy(m_text, p, static_cast<size_t>(n));
  }
  setLengthRaw(static_cast<int>(n));
}

void SolString::appendBytes(const char* p, int64_t n) {
  if (n <= 0) return;
  int64_t len = length();
  bool own = inBlock(p);
  // grow may free the block that p points into, so a piece of the own text is remembered by its
  // offset and found again in the new block. This is what makes s += s work.
  int64_t offset = own ? p - m_text : 0;
  if (!grow(len + n)) return;
  if (own) p = m_text + offset;
  std::memmove(m_text + len, p, static_cast<size_t>(n));
  setLengthRaw(static_cast<int>(len + n));
}

SolString::SolString() : m_text(emptyText()) { grow(0); }

// A new string's first block is sized for its first text.
SolString::SolString(const char* s) : m_text(emptyText()) {
  if (!s) {
    grow(0);
    return;
  }
  size_t n = std::strlen(s);
  if (grow(static_cast<int64_t>(n))) assignBytes(s, static_cast<int64_t>(n));
}

SolString::SolString(const char16_t* w) : m_text(emptyText()) {
  int n = w ? utf16ToUtf8(w, nullptr, 0) : 0;
  // A failed conversion counts as length 0 here; the assignment that follows measures the text
  // again and leaves the string empty.
  grow(n < 0 ? 0 : n);
  *this = w;
}

SolString::SolString(const SolString& other) : m_text(emptyText()) {
  if (grow(other.length())) assignBytes(other.m_text, other.length());
}

SolString::~SolString() {
  // The wide copy is a separate allocation and is freed apart from the block. The shared empty
  // block has none.
  Header* h = header();
  if (h->wide) lufree(h->wide);
  if (ownsBlock()) lufree(h);
}

SolString& SolString::operator=(const SolString& other) {
  if (&other != this) assignBytes(other.m_text, other.length());
  return *this;
}

SolString& SolString::operator=(const char* s) {
  if (!s) {
    truncate(0);
    return *this;
  }
  assignBytes(s, static_cast<int64_t>(std::strlen(s)));
  return *this;
}

SolString& SolString::operator=(const char16_t* w) {
  int n = w ? utf16ToUtf8(w, nullptr, 0) : 0;
  // Null, empty and unconvertible text all end as an empty string, and so does a failed
  // allocation.
  if (n <= 0 || !grow(n)) {
    truncate(0);
    return *this;
  }
  utf16ToUtf8(w, m_text, n + 1);  // the source is never this block, not even the wide copy
  setLengthRaw(n);
  return *this;
}

// A null pointer equals an empty string. The comparison stops at the first zero byte, even if
// length() reaches further.
bool SolString::operator==(const char* s) const {
  if (!s) return length() == 0;
  return std::strcmp(m_text, s) == 0;
}

// Converts afresh on each call, because the text may have changed, and frees the previous copy: a
// pointer from an earlier call is then invalid. Failures give an empty text and not null. The
// string needs its own block first, since the copy is recorded in the header.
const char16_t* SolString::wstr() {
  if (!ownsBlock() && !grow(0)) return kEmptyWide;
  Header* h = header();
  if (h->wide) {
    lufree(h->wide);
    h->wide = nullptr;
  }
  int n = utf8ToUtf16(m_text, nullptr, 0);
  if (n < 0) return kEmptyWide;
  char16_t* w = static_cast<char16_t*>(lumalloc((static_cast<size_t>(n) + 1) * sizeof(char16_t)));
  if (!w) {
    logMessage("[ERROR] SolString failed to allocate a wide copy of %d units!\n", n + 1);
    return kEmptyWide;
  }
  utf8ToUtf16(m_text, w, n + 1);
  h->wide = w;
  return w;
}

// The cast keeps bytes from 0x80 upwards positive. An empty string gives 0.
unsigned char SolString::lastChar() const {
  int n = length();
  return n > 0 ? static_cast<unsigned char>(m_text[n - 1]) : 0;
}

SolString& SolString::operator+=(const SolString& other) {
  appendBytes(other.m_text, other.length());
  return *this;
}

SolString& SolString::operator+=(const char* s) {
  if (s) appendBytes(s, static_cast<int64_t>(strnlen(s, INT32_MAX)));
  return *this;
}

SolString& SolString::operator+=(char c) {
  appendBytes(&c, 1);
  return *this;
}

SolString& SolString::operator+=(const char16_t* w) {
  SolString t(w);
  return *this += t;
}

SolString SolString::operator+(const char* s) const {
  SolString r(*this);
  r += s;
  return r;
}

SolString operator+(const SolString& a, const SolString& b) {
  SolString r(a);
  r += b;
  return r;
}

SolString operator+(const char* a, const SolString& b) {
  SolString r(a);
  r += b;
  return r;
}

bool SolString::reserve(int n) { return grow(n); }

// -1 takes the length from the first zero byte in the block. Other values are limited to what fits
// with a terminator: a string built from 3 characters has capacity 3 + (20 >> 3) = 5, so at most
// 4. Making the text longer exposes whatever bytes the block holds there.
void SolString::setLength(int n) {
  int cap = capacity();
  if (cap == 0) return;
  if (n == -1) n = static_cast<int>(strnlen(m_text, static_cast<size_t>(cap - 1)));
  if (n < 0) n = 0;
  if (n > cap - 1) n = cap - 1;
  setLengthRaw(n);
}

// Can shorten but not lengthen; a negative n empties the text, so removeLast on an empty string
// changes nothing.
void SolString::truncate(int n) {
  if (n >= length()) return;
  setLengthRaw(n < 0 ? 0 : n);
}

// Removes one byte, which may be just a part of a multi-byte UTF-8 character.
void SolString::removeLast() { truncate(length() - 1); }

// Changes ASCII letters alone. The bytes of multi-byte UTF-8 characters lie outside A to Z and
// stay as they are.
void SolString::toLower() {
  for (int i = 0, n = length(); i < n; ++i)
    if (m_text[i] >= 'A' && m_text[i] <= 'Z') m_text[i] = static_cast<char>(m_text[i] + 32);
}

int SolString::replace(const char* what, const char* with) {
  if (!what || !*what || !with) return 0;
  // Arguments that point into this text are copied first, because the rewriting below would change
  // or free them.
  if (inBlock(what) || inBlock(with)) {
    SolString w(what), x(with);
    return replace(w.m_text, x.m_text);
  }
  const int64_t L = length(), m = std::strlen(what), k = std::strlen(with);
  int count = 0;
  // Equal lengths are replaced in place, without an allocation that could fail.
  if (m == k) {
    for (int64_t p = 0; p <= L - m;) {
      if (std::memcmp(m_text + p, what, m) == 0) {
        std::memcpy(m_text + p, with, k);
        ++count;
        p += m;
      } else {
        ++p;
      }
    }
    return count;
  }
  if (L < m) return 0;
  for (int64_t p = 0; p <= L - m;) {
    if (std::memcmp(m_text + p, what, m) == 0) {
      ++count;
      p += m;
    } else {
      ++p;
    }
  }
  if (count == 0) return 0;
  // Matches are counted from the left without overlap: replacing "aa" by "b" in "aaa" finds one,
  // so the length is 3 + (1 - 2) * 1 = 2 and the result is "ba". The building loop below must step
  // in the same way, or buf would have the wrong size.
  const int64_t newLen = L + (k - m) * count;
  // Tests the capacity that grow would ask for, not just the length, so a result too large for it
  // is refused while the old text is still intact.
  if (capacityFor(newLen) > kMaxCapacity) {
    logMessage("[ERROR] SolString cannot hold %lld characters!\n", static_cast<long long>(newLen));
    return 0;
  }
  char* buf = static_cast<char*>(lumalloc(static_cast<size_t>(newLen) + 1));
  if (!buf) {
    logMessage("[ERROR] SolString failed to allocate %lld characters!\n",
               static_cast<long long>(newLen + 1));
    return 0;
  }
  int64_t o = 0;
  for (int64_t p = 0; p < L;) {
    if (p <= L - m && std::memcmp(m_text + p, what, m) == 0) {
      std::memcpy(buf + o, with, k);
      o += k;
      p += m;
    } else {
      buf[o++] = m_text[p++];
    }
  }
  buf[o] = 0;
  *this = buf;
  lufree(buf);
  return count;
}

int SolString::find(char c, int start) const {
  if (start < 0) start = 0;
  for (int i = start, n = length(); i < n; ++i)
    if (m_text[i] == c) return i;
  return -1;
}

int SolString::find(const char* s, int start) const {
  if (!s) return -1;
  if (start < 0) start = 0;
  const int64_t n = length(), m = std::strlen(s);
  // An empty pattern is found at start as long as start is not past the end: in a text of 3
  // characters, start 3 gives 3 and start 4 gives -1.
  if (m == 0) return start <= n ? start : -1;
  for (int64_t i = start; i <= n - m; ++i)
    if (std::memcmp(m_text + i, s, m) == 0) return static_cast<int>(i);
  return -1;
}

SolString SolString::substr(int pos, int len) const {
  SolString r;
  if (pos < 0) pos = 0;
  int64_t n = len;
  // Added in 64 bits, so a very large len meaning the rest of the text cannot wrap. A negative pos
  // is moved to 0 without shortening len: substr(-2, 3) gives the first 3 characters. A pos past
  // the end leaves n at 0 or below, and the result is empty.
  if (int64_t(pos) + n > length()) n = int64_t(length()) - pos;
  if (n > 0) r.assignBytes(m_text + pos, n);
  return r;
}

void SolString::format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  formatV(fmt, args);
  va_end(args);
}

SolString SolString::formatted(const char* fmt, ...) {
  SolString r;
  va_list args;
  va_start(args, fmt);
  r.formatV(fmt, args);
  va_end(args);
  return r;
}

void SolString::formatV(const char* fmt, va_list args) {
  if (!fmt) return;
  // vsnprintf uses up the list it is given, so the measuring and the writing call each get their
  // own copy.
  va_list pass;
  va_copy(pass, args);
  int n = std::vsnprintf(nullptr, 0, fmt, pass);
  va_end(pass);
  if (n < 0) {
    setLength(-1);
    return;
  }
  // The arguments may point into this text, so the result is built aside.
  SolString tmp;
  if (!tmp.grow(n)) return;
  va_copy(pass, args);
  int written = std::vsnprintf(tmp.m_text, static_cast<size_t>(n) + 1, fmt, pass);
  va_end(pass);
  if (written < 0) {
    setLength(-1);
    return;
  }
  tmp.setLengthRaw(written < n ? written : n);
  // If the result fits, it is copied and the present block stays. Otherwise the two strings swap
  // blocks, and tmp frees the old one when it goes out of scope.
  if (capacity() > tmp.length()) {  // storage is never given back
    std::memcpy(m_text, tmp.m_text, static_cast<size_t>(tmp.length()) + 1);
    setLengthRaw(tmp.length());
    return;
  }
  char16_t* wide = header()->wide;  // the wide copy stays with the string
  std::swap(m_text, tmp.m_text);
  // Clearing the pointer in tmp keeps its destructor from freeing the copy this string still uses.
  // Without a wide copy nothing is written, as tmp may now hold the shared empty block.
  if (wide) {
    header()->wide = wide;
    tmp.header()->wide = nullptr;
  }
}

bool SolString::read(FILE* file) {
  unsigned char b[4];
  if (!file || std::fread(b, 1, 4, file) != 4) {
    setLengthRaw(0);
    return false;
  }
  // The length is put together byte by byte, lowest first, so the format does not depend on the
  // byte order of the machine.
  int32_t n = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                   uint32_t(b[3]) << 24);
  // A length of 0 is a valid empty record; a negative one is an error. Both leave the string
  // empty.
  if (n <= 0) {
    setLengthRaw(0);
    return n == 0;
  }
  const int64_t left = bytesLeft(file);
  if (left >= 0 && n > left) {  // a length beyond the end of the file
    setLengthRaw(0);
    return false;
  }
  if (left >= 0 && !grow(n)) {
    setLengthRaw(0);
    return false;
  }
  // Without a known size the block grows with the bytes that actually arrive.
  int64_t got = 0;
  while (got < n) {
    int64_t want = n - got < kReadStep ? n - got : kReadStep;
    if (!grow(got + want)) {
      setLengthRaw(0);
      return false;
    }
    size_t r = std::fread(m_text + got, 1, static_cast<size_t>(want), file);
    got += static_cast<int64_t>(r);
    if (static_cast<int64_t>(r) < want) break;
  }
  if (got == n) {
    setLengthRaw(n);
    return true;
  }
  if (left < 0) {  // the stream ended before the record did
    setLengthRaw(0);
    return false;
  }
  // The file size promised the full record but fewer bytes came. The string keeps the recorded
  // length with zeros at the end, and false reports the failure.
  std::memset(m_text + got, 0, static_cast<size_t>(n - got));
  setLengthRaw(n);
  return false;
}

}  // namespace SOLUtils
