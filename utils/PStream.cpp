// PStream's own operations. Integers travel in the machine's byte order (little-endian).
#include "PStream.h"
#include <cstring>

// Builds exact transfers, integers and length-prefixed strings on the virtual Read and Write.
// Those two may move fewer bytes than asked without an error, so the code here either compares the
// count itself or passes it on. Prefix and text are separate transfers with no rewind: after a
// failure the stream stands wherever the last transfer left it.
StreamError* PStream::ReadBuffer(void* buffer, int length) {
  int got = 0;
  StreamError* e = Read(buffer, length, &got);
  if (e) return e;
  if (got < length)
    makeStreamError(&e, "PStream::ReadBuffer", -1, "Expected %i bytes, got %i", length, got);
  return e;
}

StreamError* PStream::WriteBuffer(const void* data, int length) {
  int written = 0;
  StreamError* e = Write(data, length, &written);
  if (e) return e;
  if (written < length)
    makeStreamError(&e, "PStream::WriteBuffer", -1, "%i of %i bytes written", written, length);
  return e;
}

// A short read is not an error here: got may be 0 or 1 with a null result, so a caller must check
// count before using value.
StreamError* PStream::readUInt16(uint16_t* value, int* count) {
  int got = 0;
  StreamError* e = Read(value, 2, &got);
  if (count) *count = got;
  return e;
}

StreamError* PStream::writeUInt16(uint16_t value, int* count) {
  int written = 0;
  StreamError* e = Write(&value, 2, &written);
  if (count) *count = written;
  return e;
}

StreamError* PStream::readInt32(int32_t* value) { return ReadBuffer(value, 4); }

StreamError* PStream::writeInt32(int32_t value) { return WriteBuffer(&value, 4); }

StreamError* PStream::WriteCharString(const CharString& s) {
  int length = s.length();
  StreamError* e = writeInt32(length);
  if (e || length == 0) return e;
  int written = 0;
  e = Write(s.c_str(), length, &written);
  if (!e && written < length)
    makeStreamError(&e, "PStream::WriteBuffer", -1, "%i of %i bytes written", written, length);
  return e;
}

StreamError* PStream::ReadCharString(CharString& s) {
  int32_t length = 0;
  StreamError* e = readInt32(&length);
  if (e) return e;
  if (length <= 0) {
    s.release();
    return nullptr;
  }
  // A corrupt length must not size the buffer: it has to fit in what is left of the stream.
  int left = size() - position();
  if (left < 0) left = 0;
  if (length > left) {
    makeStreamError(&e, "PStream::ReadCharString", -1, "expected %i bytes, got %i", length, left);
    return e;
  }
  // The old length has to be read before makeWritable resizes s, because the fill below starts at
  // the old end.
  int old = s.length();
  if (!CharString::makeWritable(s, length, true)) {
    makeStreamError(&e, "PStream::ReadCharString", -1, "Out of memory for %i characters", length);
    return e;
  }
  // Growing from 3 to 8 characters blanks the last 5, so a read that falls short leaves spaces
  // there.
  if (old < length) std::memset(s.data() + old, ' ', size_t(length - old));
  int got = 0;
  e = Read(s.data(), length, &got);
  if (e) return e;
  if (got < length)
    makeStreamError(&e, "PStream::ReadCharString", -1, "expected %i bytes, got %i", length, got);
  return e;
}

StreamError* PStream::WritePascalStr(const void* data, uint16_t length, int* count) {
  int written = 0;
  StreamError* e = writeUInt16(length, &written);
  if (count) *count = written;
  if (e) return e;
  if (written < 2) {
    makeStreamError(&e, "PStream::WritePascalStr", -1, "%i of %i bytes written", written, 2);
    return e;
  }
  // The prefix alone is a complete empty string; data is not touched and may be null.
  if (length == 0) return nullptr;
  int bytes = 0;
  e = Write(data, length, &bytes);
  if (e) return e;
  // A short text write still returns null; the caller finds it by comparing count with 2 + length.
  if (count) *count = 2 + bytes;
  return nullptr;
}

StreamError* PStream::ReadPascalStr(void* buffer, uint16_t* length, int* count) {
  // Cleared first and set only after the whole text has arrived, so on any error it reads 0.
  if (length) *length = 0;
  uint16_t n = 0;
  int got = 0;
  StreamError* e = readUInt16(&n, &got);
  if (count) *count = got;
  if (e) return e;
  if (got < 2) {
    makeStreamError(&e, "PStream::ReadPascalStr", -1, "expected %i bytes, got %i", 2, got);
    return e;
  }
  if (n == 0) return nullptr;
  e = ReadBuffer(buffer, n);
  if (e) return e;
  if (count) *count = 2 + n;
  if (length) *length = n;
  return nullptr;
}

StreamError* PStream::ReadPascalStr1(char* buffer, uint16_t* capacity, int* count) {
  uint16_t n = 0;
  int got = 0;
  StreamError* e = readUInt16(&n, &got);
  if (count) *count = got;
  if (e) return e;
  if (got < 2) {
    makeStreamError(&e, "PStream::ReadPascalStr1", -1, "expected %i bytes, got %i", 2, got);
    return e;
  }
  if (n == 0) return nullptr;
  // A null capacity counts as 0, and since n is at least 1 here the test below refuses it; that is
  // why the later store through capacity needs no check of its own.
  int cap = capacity ? *capacity : 0;
  // One byte is kept for the terminator: a capacity of 16 takes at most 15 characters.
  if (int(n) > cap - 1) {
    makeStreamError(&e, "PStream::ReadPascalStr1", -1,
                    "Buffer length = %i too short for %i characters", cap, int(n));
    return e;
  }
  e = ReadBuffer(buffer, n);
  if (e) return e;
  buffer[n] = 0;
  *capacity = n;
  if (count) *count = 2 + n;
  return nullptr;
}

// A stream that can be cut short must override this; the base only reports an error.
StreamError* PStream::Truncate() {
  StreamError* e = nullptr;
  makeStreamError(&e, "PStream::Truncate", -1, "Not implemented");
  return e;
}
