// Error records on the C heap. When a record cannot be allocated, the slot receives a static
// record (never freed, never counted), so that a failure is never reported as success.
#include "StreamError.h"
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<int64_t> g_live{0};

StreamError g_outOfMemory = {"StreamError", "Out of memory for an error record", -1, nullptr,
                             nullptr, 1};

void freeRecord(void* p) {
  g_live.fetch_sub(1, std::memory_order_relaxed);
  std::free(p);
}

StreamError* newRecord(const char* location, int code, const char* format, va_list args) {
  auto* e = static_cast<StreamError*>(std::malloc(sizeof(StreamError)));
  if (!e) {
    logMessage("[ERROR] Out of memory for a stream error record (%s)\n",
               location ? location : "");
    return nullptr;
  }
  g_live.fetch_add(1, std::memory_order_relaxed);
  e->location = location;
  e->message[0] = 0;
  if (format) {
    std::vsnprintf(e->message, 511, format, args);
    e->message[510] = 0;
  }
  e->code = code;
  e->cause = nullptr;
  e->deleter = freeRecord;
  e->refCount = 1;
  return e;
}
}  // namespace

void StreamError::release() {
  // Walks the chain instead of recursing, so that a long chain cannot exhaust the stack.
  StreamError* e = this;
  while (e && e->deleter) {  // the static out-of-memory record has no deleter
    if (--e->refCount > 0) return;
    StreamError* c = e->cause;
    e->cause = nullptr;
    e->deleter(e);
    e = c;
  }
}

void makeStreamError(StreamError** slot, const char* location, int code, const char* format, ...) {
  if (!slot) return;
  va_list args;
  va_start(args, format);
  StreamError* e = newRecord(location, code, format, args);
  va_end(args);
  releaseStreamError(*slot);
  *slot = e ? e : &g_outOfMemory;
}

void makeChainedStreamError(StreamError** slot, const char* location, int code, const char* format,
                            ...) {
  if (!slot) return;
  va_list args;
  va_start(args, format);
  StreamError* e = newRecord(location, code, format, args);
  va_end(args);
  if (!e) {
    if (!*slot) *slot = &g_outOfMemory;
    return;
  }
  e->cause = *slot;
  *slot = e;
}

int64_t liveStreamErrorCount() { return g_live.load(std::memory_order_relaxed); }
