// PStream: the utility library's abstract byte stream. Every operation answers a StreamError
// carrying one reference for the caller, or null on success. The base class supplies the exact
// reads and writes, the length-prefixed strings and the integers on top of the virtual slots,
// so they serve any implementation. Sizes, positions and counts are 32-bit signed.
// Thread contract: a stream belongs to one thread at a time.
#pragma once
#include <cstdint>
#include "CharString.h"
#include "StreamError.h"

class PStream {
 public:
  virtual ~PStream() {}
  virtual StreamError* Open() = 0;
  virtual StreamError* Close() = 0;
  virtual StreamError* Flush() = 0;
  virtual StreamError* Write(const void* data, int length, int* written) = 0;
  virtual StreamError* WriteString(const char* text) = 0;
  // The 16-bit length, then the bytes; count becomes 2 + the bytes written.
  virtual StreamError* WritePascalStr(const void* data, uint16_t length, int* count);
  // Reading at or past the end is no error: fewer bytes (possibly none) are read.
  virtual StreamError* Read(void* buffer, int length, int* read) = 0;
  // Exactly length bytes, else an error.
  virtual StreamError* ReadBuffer(void* buffer, int length);
  // A 16-bit length L and L bytes into buffer (not terminated); length = L, count = 2 + L.
  virtual StreamError* ReadPascalStr(void* buffer, uint16_t* length, int* count);
  // As ReadPascalStr into a buffer of *capacity bytes, refusing text that does not fit with its
  // terminator; terminates it and sets *capacity to L.
  virtual StreamError* ReadPascalStr1(char* buffer, uint16_t* capacity, int* count);
  // A 32-bit length, then the text without terminator.
  virtual StreamError* WriteCharString(const CharString& s);
  // A 32-bit length L, then L bytes into s (made unshared); L of 0 or less makes s null.
  virtual StreamError* ReadCharString(CharString& s);
  virtual StreamError* Seek(int position) = 0;
  virtual StreamError* SeekRel(int offset) = 0;
  virtual StreamError* SeekEnd() = 0;
  virtual int size() = 0;
  virtual StreamError* Truncate();
  virtual int position() = 0;
  virtual bool eof() = 0;
  virtual bool isOpen() = 0;

  // Exactly length bytes through Write, else an error.
  StreamError* WriteBuffer(const void* data, int length);
  StreamError* readUInt16(uint16_t* value, int* count);
  StreamError* writeUInt16(uint16_t value, int* count);
  StreamError* readInt32(int32_t* value);
  StreamError* writeInt32(int32_t value);
};
