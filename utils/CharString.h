// CharString: a handle to a shared, reference-counted text buffer of the renderer SDK. Copies
// share the buffer; makeWritable gives the handle an unshared one (copy on write).
// Thread contract: reference counts are plain; a buffer is shared only within one thread.
#pragma once
#include <cstddef>
#include <cstdint>

class CharString {
 public:
  struct Buffer {
    void* (*reallocate)(void*, size_t);  // lurealloc
    void (*freeBlock)(void*);            // lufree
    char* text;
    int32_t refCount;
  };

  CharString() = default;
  // Null for a null source; otherwise a buffer of the text's length + 1 holding a copy.
  explicit CharString(const char* text);
  CharString(const CharString& other);
  CharString& operator=(const CharString& other);
  ~CharString() { release(); }

  // A buffer with refCount 1; its text comes from the reallocate function when capacity is above
  // 0, else (or when that fails) it is null. Null when the buffer itself cannot be allocated.
  static Buffer* allocBuffer(int capacity);
  // Drops the handle's reference (freeing text and buffer at zero); the handle becomes null.
  void release();
  // Gives the handle an unshared buffer of at least length + 1 characters, terminated at
  // length: a null handle gets a new buffer; an unshared one is resized in place; a shared one is
  // replaced by a copy (of the old text when keep is set, cut to length) and loses one reference.
  // False when memory runs out (a shared buffer then stays as it was).
  static bool makeWritable(CharString& s, int length, bool keep);
  // Resizes the buffer's text to size bytes; for a size of 0 or less, or a failed reallocation,
  // the text is freed and becomes null (the answer is then false for a size above 0).
  static bool resizeBuffer(Buffer* b, int size);

  const char* c_str() const { return buffer ? buffer->text : nullptr; }
  char* data() { return buffer ? buffer->text : nullptr; }
  // The text's length (0 for a null handle or text).
  int length() const;
  Buffer* handle() const { return buffer; }

 private:
  Buffer* buffer = nullptr;
};
