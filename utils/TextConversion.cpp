// UTF-8 <-> UTF-16 with byte escapes: an invalid byte b becomes code point 0x100000 + b, which is
// kept out of the accepted UTF-8 range so that escapes and real text never meet.
#include "TextConversion.h"
#include <climits>
#include <cstdint>

namespace {
const uint32_t kEscapeBase = 0x100000;

// Decodes one accepted sequence at p; returns its byte count and the value, or 0 when the
// bytes at p do not start an accepted sequence (the lead byte then travels escaped).
int decodeUtf8(const unsigned char* p, uint32_t* value) {
  unsigned b = p[0];
  if (b < 0x80) {
    *value = b;
    return 1;
  }
  int k;
  uint32_t v;
  if ((b & 0xE0) == 0xC0) {
    k = 1;
    v = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    k = 2;
    v = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    k = 3;
    v = b & 0x07;
  } else {
    // A stray continuation byte, or a lead of five bytes or more (always above 0x10FFFF).
    return 0;
  }
  for (int i = 1; i <= k; ++i) {
    unsigned c = p[i];  // the terminator is no continuation byte, so this stops at the end
    if ((c & 0xC0) != 0x80) return 0;
    v = (v << 6) | (c & 0x3F);
  }
  static const uint32_t largestShorter[4] = {0, 0x7F, 0x7FF, 0xFFFF};
  if (v <= largestShorter[k] || v > 0x10FFFF) return 0;
  if (v >= 0xD800 && v <= 0xDFFF) return 0;  // surrogates are not characters
  if (v >= kEscapeBase && v <= kEscapeBase + 0xFF) return 0;
  *value = v;
  return k + 1;
}
}  // namespace

int utf8ToUtf16(const char* text, char16_t* out, int outSize) {
  const bool counting = out == nullptr;
  int64_t n = 0;
  if (text) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
      uint32_t v;
      int len = decodeUtf8(p, &v);
      if (len == 0) {
        v = kEscapeBase + *p;
        len = 1;
      }
      if (v < 0x10000) {
        if (!counting) {
          if (n >= outSize) return static_cast<int>(n);
          out[n] = static_cast<char16_t>(v);
        }
        n += 1;
      } else {
        if (!counting) {
          if (outSize - n < 3) break;
          out[n] = static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10));
          out[n + 1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
        n += 2;
      }
      p += len;
      if (counting && n >= INT_MAX) return -1;
    }
  }
  if (!counting && n < outSize) out[n] = 0;
  return static_cast<int>(n);
}

int utf16ToUtf8(const char16_t* text, char* out, int outSize) {
  const bool counting = out == nullptr;
  int64_t n = 0;
  if (text) {
    for (const char16_t* p = text; *p;) {
      uint32_t v = *p;
      int units = 1;
      if (v >= 0xD800 && v <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        v = 0x10000 + ((v - 0xD800) << 10) + (p[1] - 0xDC00u);
        units = 2;
      }
      unsigned char seq[4];
      int len;
      if (v >= kEscapeBase + 0x80 && v <= kEscapeBase + 0xFF) {
        // Only the escapes of bytes 0x80-0xFF are undone: a lower one would make an ASCII byte
        // or a terminator out of a non-ASCII character.
        seq[0] = static_cast<unsigned char>(v - kEscapeBase);
        len = 1;
      } else if (v < 0x80) {
        seq[0] = static_cast<unsigned char>(v);
        len = 1;
      } else if (v < 0x800) {
        seq[0] = static_cast<unsigned char>(0xC0 | (v >> 6));
        seq[1] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        len = 2;
      } else if (v < 0x10000) {
        seq[0] = static_cast<unsigned char>(0xE0 | (v >> 12));
        seq[1] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
        seq[2] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        len = 3;
      } else {
        seq[0] = static_cast<unsigned char>(0xF0 | (v >> 18));
        seq[1] = static_cast<unsigned char>(0x80 | ((v >> 12) & 0x3F));
        seq[2] = static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F));
        seq[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        len = 4;
      }
      if (!counting) {
        if (outSize - n < len) break;
        for (int i = 0; i < len; ++i) out[n + i] = static_cast<char>(seq[i]);
      }
      n += len;
      p += units;
      if (counting && n >= INT_MAX) return -1;
    }
  }
  if (!counting && n < outSize) out[n] = 0;
  return static_cast<int>(n);
}
