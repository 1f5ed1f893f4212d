// Frame token recognition, formatting and frame-number recovery for cache file patterns.
#include "FrameTokens.h"
#include <climits>
#include <cstdint>
#include <cstring>

using SOLUtils::SolString;

namespace SolvaneEnum {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Reads a width of any length; every width above the cap counts as the cap.
const char* readWidth(const char* p, int cap, int* width) {
  int w = 0;
  for (; isDigit(*p); ++p) {
    if (w <= cap) w = w * 10 + (*p - '0');
  }
  *width = w > cap ? cap : w;
  return p;
}

// The decimal number of the digits [first, last], negated when negative is set; kNoFrame when
// it does not fit an int (the sum stops growing once past the range, so any run length is safe).
int parseRun(const char* first, const char* last, bool negative) {
  int64_t v = 0;
  for (const char* p = first; p <= last; ++p) {
    v = v * 10 + (*p - '0');
    if (v > int64_t(INT_MAX) + 1) return kNoFrame;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return kNoFrame;
  return int(v);
}

// Reads the digit run ending at s[end], with a '-' just before it if there is one. Returns the
// number and sets *start to the index before the run and its sign.
int readRunBackwards(const char* s, long end, long* start) {
  long k = end;
  while (k >= 0 && isDigit(s[k])) --k;
  bool negative = k >= 0 && s[k] == '-';
  int n = parseRun(s + k + 1, s + end, negative);
  if (negative) --k;
  *start = k;
  return n;
}

const char* fileNameStart(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (isSeparator(*p)) name = p + 1;
  return name;
}

}  // namespace

bool matchFrameToken(const char* s, FrameToken* token) {
  FrameToken t;
  const char* p = s;
  if (*p == '%') {
    ++p;
    if (*p == '0') t.zeroPad = true, ++p;
    p = readWidth(p, kMaxFrameDigits, &t.width);
    switch (*p) {
      case 'u': case 'U': t.isUnsigned = true; [[fallthrough]];
      case 'd': case 'i': case 'D': case 'I': ++p; break;
      default: return false;
    }
  } else if (*p == '<') {
    if (std::strncmp(p + 1, "frame", 5) != 0) return false;
    p += 6;
    if (*p == '0') t.zeroPad = true, ++p;
    p = readWidth(p, kMaxFrameDigits, &t.width);
    if (*p != '>') return false;
    ++p;
  } else if (*p == '#') {
    int run = 0;
    while (*p == '#') ++p, ++run;
    t.zeroPad = true;
    t.width = run > 12 ? 12 : run;
  } else {
    return false;
  }
  t.length = int(p - s);
  if (token) *token = t;
  return true;
}

// As printf's "%*d" / "%0*d" (or u) with the token's width: blanks before the sign, or zeros
// after it.
int formatFrameNumber(char* out, int n, const FrameToken& token) {
  out[0] = 0;
  if (n == INT_MIN) return 0;
  int width = token.width > kMaxFrameDigits ? kMaxFrameDigits : token.width;
  if (width < 0) width = 0;
  const bool negative = !token.isUnsigned && n < 0;
  uint32_t v = token.isUnsigned ? uint32_t(n) : (negative ? uint32_t(-int64_t(n)) : uint32_t(n));
  char digits[10];
  int count = 0;
  do {
    digits[count++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  const int used = count + (negative ? 1 : 0);
  const int pad = width > used ? width - used : 0;
  int len = 0;
  if (!token.zeroPad)
    for (int k = 0; k < pad; ++k) out[len++] = ' ';
  if (negative) out[len++] = '-';
  if (token.zeroPad)
    for (int k = 0; k < pad; ++k) out[len++] = '0';
  while (count) out[len++] = digits[--count];
  out[len] = 0;
  return len;
}

bool hasFrameToken(const char* text) {
  if (!text) return false;
  for (const char* p = text; *p; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      ++p;
      continue;
    }
    if (matchFrameToken(p, nullptr)) return true;
  }
  return false;
}

namespace {
// Walks pattern as literal runs and the tokens of its file name, in order: literal(run, length)
// and token(FrameToken) return false to stop the walk, which then returns false.
template <class Literal, class Token>
bool cutPattern(const char* pattern, Literal literal, Token token) {
  const char* name = fileNameStart(pattern);
  const char* plain = pattern;  // start of the characters not yet handed on
  for (const char* p = name; *p;) {
    FrameToken t;
    if (p[0] == '%' && p[1] == '%') {
      p += 2;  // "%%" stays as it is, and its second character starts no token
      continue;
    }
    if (!matchFrameToken(p, &t)) {
      ++p;
      continue;
    }
    if (p > plain && !literal(plain, int(p - plain))) return false;
    if (!token(t)) return false;
    p += t.length;
    plain = p;
  }
  const int rest = int(std::strlen(plain));
  return !rest || literal(plain, rest);
}

// Hands the expansion of pattern to emit(piece, length) piece by piece; false when emit stops.
template <class Emit>
bool expandPieces(const char* pattern, int frame, const char* text, Emit emit) {
  char replacement[kMaxFrameDigits + 1] = {0};
  if (frame == kNoFrame && text) std::strncpy(replacement, text, kMaxFrameDigits);
  const int replacementLength = int(std::strlen(replacement));
  return cutPattern(pattern, emit, [&](const FrameToken& t) {
    if (frame == kNoFrame) return !replacementLength || emit(replacement, replacementLength);
    char digits[kMaxFrameDigits + 1];
    const int n = formatFrameNumber(digits, frame, t);
    return !n || emit(digits, n);
  });
}
}  // namespace

SolString expandFrameToken(const char* pattern, int frame, const char* text) {
  SolString out;
  if (!pattern) return out;
  out.reserve(int(std::strlen(pattern)) + kMaxFrameDigits);
  expandPieces(pattern, frame, text, [&out](const char* piece, int n) {
    for (int k = 0; k < n; ++k) out += piece[k];
    return true;
  });
  return out;
}

bool expandsTo(const char* pattern, int frame, const char* text, const char* candidate) {
  if (!pattern || !candidate) return false;
  const char* at = candidate;
  const bool whole = expandPieces(pattern, frame, text, [&at](const char* piece, int n) {
    if (std::strncmp(at, piece, size_t(n)) != 0) return false;
    at += n;
    return true;
  });
  return whole && *at == 0;
}

FramePattern::FramePattern(const char* pattern) : m_pattern(pattern) {
  auto literal = [this](const char* run, int n) { return m_pieces.appendItem(Piece{run, n, FrameToken()}); };
  auto token = [this](const FrameToken& t) { return m_pieces.appendItem(Piece{nullptr, 0, t}); };
  m_cut = pattern && cutPattern(pattern, literal, token);
}

bool FramePattern::expandsTo(int frame, const char* candidate) const {
  if (!m_cut) return SolvaneEnum::expandsTo(m_pattern, frame, "", candidate);
  if (!candidate) return false;
  const char* at = candidate;
  for (int i = 0; i < m_pieces.count; ++i) {
    const Piece& piece = m_pieces[i];
    if (piece.text) {
      if (std::strncmp(at, piece.text, size_t(piece.length)) != 0) return false;
      at += piece.length;
    } else if (frame != kNoFrame) {
      char digits[kMaxFrameDigits + 1];
      const int n = formatFrameNumber(digits, frame, piece.token);
      if (std::strncmp(at, digits, size_t(n)) != 0) return false;
      at += n;
    }
  }
  return *at == 0;
}

int frameNumberFromName(const char* name, const char* pattern) {
  if (!name || !pattern) return kNoFrame;
  const char* nameDot = std::strrchr(name, '.');
  const char* patDot = std::strrchr(pattern, '.');
  if (!nameDot || !patDot) return kNoFrame;
  long i = long(nameDot - name) - 1;
  long j = long(patDot - pattern) - 1;
  bool matched = false;
  int number = kNoFrame;
  while (i >= 0 || j >= 0) {
    if (i < 0 || j < 0) return kNoFrame;
    char a = name[i], b = pattern[j];
    if (b == '*' && isDigit(a)) {
      long start;
      int n = readRunBackwards(name, i, &start);
      if (n == kNoFrame) return kNoFrame;
      if (matched && n != number) return kNoFrame;
      matched = true;
      number = n;
      i = start;
      --j;
      continue;
    }
    if (a != b) return kNoFrame;
    if (isSeparator(a)) break;
    --i;
    --j;
  }
  return matched ? number : kNoFrame;
}

int frameNumberFromPath(const char* path) {
  if (!path) return kNoFrame;
  const char* dot = std::strrchr(path, '.');
  if (!dot) return kNoFrame;
  for (const char* p = dot; *p; ++p)
    if (isSeparator(*p)) return kNoFrame;
  long k = long(dot - path) - 1;
  while (k >= 0 && !isDigit(path[k])) {
    if (isSeparator(path[k])) return kNoFrame;
    --k;
  }
  if (k < 0) return kNoFrame;
  long start;
  return readRunBackwards(path, k, &start);
}

}  // namespace SolvaneEnum
