// Error records of the stream operations: reference-counted, chained through their cause, made
// on the C heap (never the renderer allocator). A null record means success.
// Thread contract: a record belongs to one thread at a time; counts are plain.
#pragma once
#include <cstdint>
#include "Log.h"

struct StreamError {
  const char* location;  // static text naming the operation, not owned; may be null
  char message[512];     // at most 510 characters, always terminated
  int32_t code;
  StreamError* cause;    // one reference, or null
  void (*deleter)(void*);
  int32_t refCount;

  void addRef() { ++refCount; }
  // Drops one reference; at zero releases the cause and frees the record.
  void release();
};

// Makes a record (count 1, no cause) with the formatted message and stores it in *slot, which
// gives up the record it held. A null format leaves the message empty.
void makeStreamError(StreamError** slot, const char* location, int code, const char* format, ...)
    SOL_PRINTF_LIKE(4, 5);
// As makeStreamError, but the new record takes over the record in *slot as its cause.
void makeChainedStreamError(StreamError** slot, const char* location, int code, const char* format,
                            ...) SOL_PRINTF_LIKE(4, 5);
// Releases a record that may be null.
inline void releaseStreamError(StreamError* e) {
  if (e) e->release();
}

// Records made and not yet freed (for leak checks).
int64_t liveStreamErrorCount();

// Holds one reference. Assigning a pointer adopts the reference that the pointer carries (every
// stream operation returns one for its caller) after releasing the held record.
class StreamErrorRef {
 public:
  StreamErrorRef() = default;
  explicit StreamErrorRef(StreamError* e) : error(e) {}
  StreamErrorRef(const StreamErrorRef& o) : error(o.error) {
    if (error) error->addRef();
  }
  StreamErrorRef& operator=(const StreamErrorRef& o) {
    if (o.error) o.error->addRef();
    releaseStreamError(error);
    error = o.error;
    return *this;
  }
  StreamErrorRef& operator=(StreamError* e) {
    if (e != error) releaseStreamError(error);
    error = e;
    return *this;
  }
  ~StreamErrorRef() {
    releaseStreamError(error);
    error = nullptr;
  }
  StreamError* get() const { return error; }
  StreamError* operator->() const { return error; }
  explicit operator bool() const { return error != nullptr; }

 private:
  StreamError* error = nullptr;
};
