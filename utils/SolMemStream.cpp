// SolMemStream: chunk i covers the stream bytes [i x 64 KiB, (i + 1) x 64 KiB). The position's
// chunk is kept in current; a chunk's end counts as inside it, so Write and Read step to the
// next chunk when they stand at an end.
#include "SolMemStream.h"
#include <cstring>
#include "sol_alloc.h"

namespace SOLUtils {

namespace {
// Stores a byte stream in memory as a table of equally sized chunks, so that growth adds a chunk
// and moves no stored bytes. Open comes first; Write adds chunks at the end and copies into them,
// Read copies out up to streamSize, and Close frees them. They share streamPos, and Seek must keep
// current in step with it. A null result means success; otherwise the caller receives a
// StreamError to release.
const char* const kOpen = "SOLUtils::SolMemStream::Open";
const char* const kClose = "SOLUtils::SolMemStream::Close";
const char* const kRead = "SOLUtils::SolMemStream::Read";
const char* const kWrite = "SOLUtils::SolMemStream::Write";
const char* const kSeek = "SOLUtils::SolMemStream::Seek";

StreamError* notOpened(const char* location) {
  StreamError* e = nullptr;
  makeStreamError(&e, location, -1, "Stream not opened");
  return e;
}
}  // namespace

SolMemStream::~SolMemStream() {
  if (isOpen()) releaseStreamError(Close());
  chunks.clearAndFree();
}

// Drops the content of an open stream and leaves the position at 0 rather than at Close's -1,
// which is what Open relies on.
void SolMemStream::reset() {
  if (isOpen()) releaseStreamError(Close());
  streamPos = 0;
  streamSize = 0;
  current = -1;
}

StreamError* SolMemStream::Open() {
  if (isOpen()) {
    StreamError* e = nullptr;
    makeStreamError(&e, kOpen, -1, "Stream already opened");
    return e;
  }
  reset();
  return nullptr;
}

void SolMemStream::freeChunks() {
  for (int i = chunks.count - 1; i >= 0; --i) {
    lufree(chunks[i]->data);
    lufree(chunks[i]);
  }
  chunks.clearAndFree();
}

StreamError* SolMemStream::Close() {
  if (!isOpen()) return notOpened(kClose);
  freeChunks();
  streamPos = -1;
  current = -1;
  streamSize = 0;
  return nullptr;
}

StreamError* SolMemStream::Flush() { return nullptr; }

// Appends a chunk at start and makes it current. A failed growth of SolArray empties the array,
// so the table is grown into fresh storage first and swapped in only when that worked.
bool SolMemStream::appendChunk(int start) {
  if (chunks.count == chunks.max) {
    SolArray<Chunk*, int> bigger;
    bigger.growDiv = chunks.growDiv;
    int n = chunks.count + 1;
    if (!bigger.grow(n, false)) return false;
    if (chunks.count) std::memcpy(bigger.items, chunks.items, sizeof(Chunk*) * size_t(chunks.count));
    Chunk** oldItems = chunks.items;
    int oldMax = chunks.max;
    chunks.items = bigger.items;
    chunks.max = bigger.max;
    bigger.items = oldItems;
    bigger.max = oldMax;
  }
  auto* c = static_cast<Chunk*>(lumalloc(sizeof(Chunk)));
  char* data = c ? static_cast<char*>(lumalloc(kChunkSize)) : nullptr;
  // data is null when either allocation failed. chunks.count and current are unchanged then, so
  // the stream's content and position stay as they were.
  if (!data) {
    lufree(c);
    return false;
  }
  c->data = data;
  c->size = kChunkSize;
  c->start = start;
  chunks.appendItem(c);  // room was made above
  current = chunks.count - 1;
  return true;
}

StreamError* SolMemStream::Write(const void* data, int length, int* written) {
  if (!isOpen()) return notOpened(kWrite);
  int done = 0;
  if (written) *written = 0;
  StreamError* e = nullptr;
  if (length < 0 || (length > 0 && !data)) {
    makeStreamError(&e, kWrite, -1, "Invalid write of %i bytes", length);
    return e;
  }
  // Subtracting keeps the check itself from overflowing, and a write that would pass INT32_MAX is
  // refused whole, before any byte is copied.
  if (length > INT32_MAX - streamPos) {
    makeStreamError(&e, kWrite, -1, "Stream size limit: %i bytes at position %i", length,
                    streamPos);
    return e;
  }
  const char* src = static_cast<const char*>(data);
  while (done < length) {
    int lastEnd = chunks.count ? chunkEnd(chunks.count - 1) : 0;
    // Seek allows no position past streamSize, so chunks are added without gaps. Writing 100000
    // bytes to an empty stream fills 65536 in chunk 0, appends chunk 1 at 65536 and puts 34464
    // there.
    if (streamPos == lastEnd) {
      if (!appendChunk(lastEnd)) {
        makeStreamError(&e, kWrite, -1, "Out of memory for a chunk of %i bytes (%i of %i written)",
                        kChunkSize, done, length);
        break;
      }
    } else if (streamPos == chunkEnd(current)) {
      ++current;
    }
    const Chunk* c = chunks[current];
    int n = c->start + c->size - streamPos;
    if (n > length - done) n = length - done;
    std::memcpy(c->data + (streamPos - c->start), src + done, size_t(n));
    streamPos += n;
    done += n;
    if (streamPos > streamSize) streamSize = streamPos;
  }
  if (written) *written = done;
  return e;
}

// Stores a 4-byte length in the machine's byte order, then the text without its terminator: "abc"
// takes 7 bytes. Null text stores a length of 0.
StreamError* SolMemStream::WriteString(const char* text) {
  int length = text ? int(strnlen(text, size_t(INT32_MAX))) : 0;
  int ignored = 0;
  // The length's own result is dropped (the text write reports a closed stream), but released.
  releaseStreamError(Write(&length, 4, &ignored));
  int written = 0;
  StreamError* e = Write(text, length, &written);
  if (!e && written < length)
    makeStreamError(&e, "PStream::WriteBuffer", -1, "%i of %i bytes written", written, length);
  return e;
}

StreamError* SolMemStream::WritePascalStr(const void*, uint16_t, int*) { return nullptr; }
StreamError* SolMemStream::ReadPascalStr(void*, uint16_t*, int*) { return nullptr; }
StreamError* SolMemStream::ReadPascalStr1(char*, uint16_t*, int*) { return nullptr; }

StreamError* SolMemStream::Read(void* buffer, int length, int* read) {
  if (!isOpen()) return notOpened(kRead);
  if (read) *read = 0;
  StreamError* e = nullptr;
  if (length < 0 || (length > 0 && !buffer)) {
    makeStreamError(&e, kRead, -1, "Invalid read of %i bytes", length);
    return e;
  }
  int done = 0;
  char* dst = static_cast<char*>(buffer);
  while (current >= 0 && done < length) {
    if (streamPos == chunkEnd(current)) {
      if (streamPos >= streamSize || current + 1 >= chunks.count) break;
      ++current;
    }
    const Chunk* c = chunks[current];
    int n = c->start + c->size - streamPos;
    // The last chunk can have room beyond streamSize that is not stream data. With 100000 bytes
    // stored, reading 50000 from position 65000 takes 536, then 34464, and ends with 35000, which
    // is a short count and not an error.
    if (n > streamSize - streamPos) n = streamSize - streamPos;
    if (n > length - done) n = length - done;
    // At the end of the stream inside a chunk n is 0, and the loop would never finish without this
    // break.
    if (n <= 0) break;
    std::memcpy(dst + done, c->data + (streamPos - c->start), size_t(n));
    streamPos += n;
    done += n;
  }
  if (read) *read = done;
  return nullptr;
}

StreamError* SolMemStream::Seek(int p) {
  if (!isOpen()) return notOpened(kSeek);
  if (p < 0 || p > streamSize) {
    StreamError* e = nullptr;
    makeStreamError(&e, kSeek, -1, "Seek error: position=%i, size=%i", p, streamSize);
    return e;
  }
  streamPos = p;
  // Both ends count, so a position on a boundary may keep either neighbour; Write and Read accept
  // both.
  if (current >= 0 && chunks[current]->start <= p && chunkEnd(current) >= p) return nullptr;
  if (chunks.count >= 2) {
    int low = 0;
    int high = chunks.count - 1;
    // The range check above guarantees a chunk for p, so the one left when low meets high needs no
    // test. With two chunks and p = 70000, middle 0 ends at 65536, so low and current become 1.
    while (low < high) {
      int middle = (low + high) / 2;
      current = middle;
      if (p < chunks[middle]->start) {
        high = middle - 1;
        current = high;
      } else if (p <= chunkEnd(middle)) {
        break;
      } else {
        low = middle + 1;
        current = low;
      }
    }
  }
  return nullptr;
}

StreamError* SolMemStream::SeekRel(int offset) {
  if (!isOpen()) return notOpened(kSeek);
  // The sum is made in 64 bits because two ints can overflow; a sum that fits an int but lies
  // outside the stream is refused by Seek.
  int64_t p = int64_t(streamPos) + offset;
  if (p < INT32_MIN || p > INT32_MAX) {
    StreamError* e = nullptr;
    makeStreamError(&e, kSeek, -1, "Seek error: position=%lld, size=%i", (long long)p, streamSize);
    return e;
  }
  return Seek(int(p));
}

StreamError* SolMemStream::SeekEnd() { return Seek(streamSize); }

}  // namespace SOLUtils
