// SemicolonTokenizer: a scan for ';' over a length-bounded list.
#include "SemicolonTokenizer.h"
#include <cstring>
#include "Log.h"

// The list is scanned in place through a stored pointer, so the caller's text must stay alive and
// unchanged until the last next(), which moves position past entries until copyToken() accepts
// one.
const char* SemicolonTokenizer::first(const char* list) {
  text = list;
  position = 0;
  length = 0;
  if (!list) return nullptr;
  // Counting stops one past the limit: 51200 characters pass, 51201 are refused.
  size_t n = strnlen(list, size_t(kMaxListLength) + 1);
  if (n > size_t(kMaxListLength)) {
    logMessage("[ERROR] Folder list ignored: longer than %d characters\n", kMaxListLength);
    text = nullptr;
    return nullptr;
  }
  length = int(n);
  return next();
}

const char* SemicolonTokenizer::copyToken(int start, int end) {
  int n = end - start;
  if (n > kTokenSize - 1) {
    logMessage("[WARNING] Folder list entry of %d characters skipped (at most %d)\n", n,
               kTokenSize - 1);
    return nullptr;
  }
  std::memcpy(token, text + start, size_t(n));
  token[n] = 0;
  return token;
}

const char* SemicolonTokenizer::next() {
  if (!text) return nullptr;
  while (position < length) {
    int start = position;
    int end = start;
    while (end < length && text[end] != ';') ++end;
    if (end < length) {
      position = end + 1;
      if (end - start >= 2) {
        if (const char* t = copyToken(start, end)) return t;
      }
    } else {
      position = length;
      // With "a;b" the one-character "a" is skipped above, while "b" is returned here.
      if (const char* t = copyToken(start, end)) return t;
    }
  }
  return nullptr;
}
