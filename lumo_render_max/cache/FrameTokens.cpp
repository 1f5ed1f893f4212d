// Frame token recognition, formatting and frame-number recovery for cache file patterns.
#include "FrameTokens.h"
#include <climits>
#include <cstdint>
#include <cstdio>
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

int formatFrameNumber(char* out, int n, const FrameToken& token) {
  out[0] = 0;
  if (n == INT_MIN) return 0;
  int width = token.width > kMaxFrameDigits ? kMaxFrameDigits : token.width;
  if (width < 0) width = 0;
  int len;
  if (token.isUnsigned)
    len = std::snprintf(out, kMaxFrameDigits + 1, token.zeroPad ? "%0*u" : "%*u", width,
                        static_cast<unsigned>(n));
  else
    len = std::snprintf(out, kMaxFrameDigits + 1, token.zeroPad ? "%0*d" : "%*d", width, n);
  return len < 0 ? 0 : (len > kMaxFrameDigits ? kMaxFrameDigits : len);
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

SolString expandFrameToken(const char* pattern, int frame, const char* text) {
  SolString out;
  if (!pattern) return out;
  char replacement[kMaxFrameDigits + 1] = {0};
  if (frame == kNoFrame && text) std::strncpy(replacement, text, kMaxFrameDigits);
  out.reserve(int(std::strlen(pattern)) + kMaxFrameDigits);
  const char* name = fileNameStart(pattern);
  for (const char* p = pattern; *p;) {
    FrameToken t;
    if (p < name || (p[0] == '%' && p[1] == '%') || !matchFrameToken(p, &t)) {
      // "%%" stays as it is: copy both characters so the second starts no token.
      int n = (p >= name && p[0] == '%' && p[1] == '%') ? 2 : 1;
      for (int k = 0; k < n; ++k) out += p[k];
      p += n;
      continue;
    }
    if (frame == kNoFrame) {
      out += replacement;
    } else {
      char digits[kMaxFrameDigits + 1];
      formatFrameNumber(digits, frame, t);
      out += digits;
    }
    p += t.length;
  }
  return out;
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
