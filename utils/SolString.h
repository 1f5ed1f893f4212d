// SolString: the utility library's 8-bit string (UTF-8 where it comes from wide text). The object
// is one pointer to the characters of a heap block whose header (capacity, length, wide copy)
// sits just before them, so arrays may move strings bitwise.
// Thread contract: one thread at a time; even readers must not share wstr().
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include "Log.h"
#include "TextConversion.h"

namespace SOLUtils {

class SolString {
 public:
  SolString();
  SolString(const char* s);       // null gives the empty string
  SolString(const char16_t* w);   // converted to UTF-8; null gives the empty string
  SolString(const SolString& other);
  ~SolString();

  SolString& operator=(const SolString& other);
  SolString& operator=(const char* s);
  SolString& operator=(const char16_t* w);
  // A null argument equals the empty string.
  bool operator==(const char* s) const;

  char* text() { return m_text; }
  const char* text() const { return m_text; }
  int length() const;
  int capacity() const;
  // A fresh UTF-16 copy of the text, owned by the string until the next call or destruction.
  const char16_t* wstr();
  // The last character as an unsigned byte, 0 for the empty string.
  unsigned char lastChar() const;

  SolString& operator+=(const SolString& other);  // appending a string to itself works
  SolString& operator+=(const char* s);
  SolString& operator+=(char c);
  SolString& operator+=(const char16_t* w);
  SolString operator+(const char* s) const;

  // Makes room for n characters and the terminator; false when the block could not be had.
  bool reserve(int n);
  // Sets the length to n (-1: up to the first zero byte) and terminates there.
  void setLength(int n = -1);
  // Cuts the text to n characters (negative: 0); nothing when n >= length.
  void truncate(int n);
  void removeLast();
  void toLower();  // 'A'-'Z' only
  // Replaces every non-overlapping occurrence, left to right; returns the number replaced.
  int replace(const char* what, const char* with);

  // First index >= start of c or of the whole of s, or -1.
  int find(char c, int start = 0) const;
  int find(const char* s, int start = 0) const;
  SolString substr(int pos, int len) const;

  // Replaces the text by the printf-style result; on a format error the old text stays.
  void format(const char* fmt, ...) SOL_PRINTF_LIKE(2, 3);
  void formatV(const char* fmt, va_list args);
  static SolString formatted(const char* fmt, ...) SOL_PRINTF_LIKE(1, 2);

  // Reads one record (int32 little-endian length, then the characters) at the current position.
  // False for a failed or negative length, a length beyond the end of the file, or a short read
  // (the length then stays as read and the missing characters are zero).
  bool read(FILE* file);

 private:
  struct Header;
  Header* header() const;
  bool ownsBlock() const;
  bool grow(int64_t n);
  bool inBlock(const char* p) const;
  void setLengthRaw(int n);
  void assignBytes(const char* p, int64_t n);
  void appendBytes(const char* p, int64_t n);

  char* m_text;
};

SolString operator+(const SolString& a, const SolString& b);
SolString operator+(const char* a, const SolString& b);

}  // namespace SOLUtils
