// CharString buffers through the allocator seam (lurealloc, lufree).
#include "CharString.h"
#include <cstring>
#include "Log.h"
#include "sol_alloc.h"

namespace {
// Manages reference-counted text blocks made of a header and a separately allocated text. Each
// header carries its own reallocate and free functions, so later resizing and freeing go through
// the pointers stored at creation. Copying a handle only raises the count; writers call
// makeWritable first, which resizes an unshared buffer or swaps in a fresh one.
void* reallocateText(void* p, size_t n) { return lurealloc(p, n); }
void freeText(void* p) { lufree(p); }
}  // namespace

CharString::Buffer* CharString::allocBuffer(int capacity) {
  auto* b = static_cast<Buffer*>(lumalloc(sizeof(Buffer)));
  if (!b) {
    logMessage("[ERROR] CharString: out of memory\n");
    return nullptr;
  }
  b->reallocate = reallocateText;
  b->freeBlock = freeText;
  b->text = nullptr;
  b->refCount = 1;
  if (capacity > 0) {
    b->text = static_cast<char*>(b->reallocate(nullptr, size_t(capacity)));
    // The header is still returned with a null text, so callers must test both pointers.
    if (!b->text) logMessage("[ERROR] CharString: out of memory for %d characters\n", capacity);
  }
  return b;
}

CharString::CharString(const char* src) {
  if (!src) return;
  size_t n = std::strlen(src);
  // Keeps n + 1, the size with the terminator, within int.
  if (n >= size_t(INT32_MAX)) {
    logMessage("[ERROR] CharString: text too long\n");
    return;
  }
  buffer = allocBuffer(int(n) + 1);
  if (buffer && buffer->text) std::memcpy(buffer->text, src, n + 1);
}

CharString::CharString(const CharString& other) : buffer(other.buffer) {
  if (buffer) ++buffer->refCount;
}

CharString& CharString::operator=(const CharString& other) {
  if (other.buffer) ++other.buffer->refCount;
  release();
  buffer = other.buffer;
  return *this;
}

void CharString::release() {
  // The handle is cleared first, so a second release does nothing. With a count of 2 only the
  // count drops, to 1; at 0 the text goes before the header that holds its pointer.
  Buffer* b = buffer;
  buffer = nullptr;
  if (!b || --b->refCount > 0) return;
  void (*freeBlock)(void*) = b->freeBlock;
  if (b->text) freeBlock(b->text);
  freeBlock(b);
}

int CharString::length() const {
  return buffer && buffer->text ? int(std::strlen(buffer->text)) : 0;
}

bool CharString::resizeBuffer(Buffer* b, int size) {
  if (size > 0) {
    if (void* t = b->reallocate(b->text, size_t(size))) {
      b->text = static_cast<char*>(t);
      return true;
    }
    logMessage("[ERROR] CharString: out of memory for %d characters\n", size);
  }
  // Reached for a size of 0 or less and also after a failed reallocation, so a failure loses the
  // old text.
  if (b->text) b->freeBlock(b->text);
  b->text = nullptr;
  return size <= 0;
}

bool CharString::makeWritable(CharString& s, int length, bool keep) {
  if (length < 0 || length >= INT32_MAX) return false;
  Buffer* old = s.buffer;
  // The unshared path ignores keep: the old characters stay in the resized block. Growing "ab" to
  // length 10 still reads "ab", because its own terminator at index 2 survives.
  if (old && old->refCount < 2) {
    bool hadText = old->text != nullptr;
    if (!resizeBuffer(old, length + 1)) return false;
    // A block made from a null text has unset contents, so it must start as an empty string.
    if (!hadText) old->text[0] = 0;
    old->text[length] = 0;
    return true;
  }
  Buffer* b = allocBuffer(length + 1);
  if (!b || !b->text) {
    // Only the header exists here, and s has not been touched yet.
    if (b) b->freeBlock(b);
    return false;
  }
  b->text[0] = 0;
  if (old && keep && old->text) copyStringBounded(b->text, old->text, length + 1);
  b->text[length] = 0;
  // Must come after the copy and before the store, since release sets s.buffer to null.
  s.release();
  s.buffer = b;
  return true;
}
