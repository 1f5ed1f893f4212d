// SolMemStream: the growable in-memory PStream, kept in chunks of 64 KiB that stay in place
// until Close, so a stream can be written, seeked back and read any number of times.
// Thread contract: a stream belongs to one thread at a time.
#pragma once
#include "PStream.h"
#include "SolArray.h"

namespace SOLUtils {

class SolMemStream : public PStream {
 public:
  static const int kChunkSize = 65536;

  struct Chunk {
    char* data;     // kChunkSize bytes
    int32_t size;   // kChunkSize
    int32_t start;  // offset in the stream: index x kChunkSize
  };

  SolMemStream() = default;
  SolMemStream(const SolMemStream&) = delete;
  SolMemStream& operator=(const SolMemStream&) = delete;
  // Closes the stream if it is open (dropping any error) and frees the chunk table.
  ~SolMemStream() override;

  StreamError* Open() override;
  StreamError* Close() override;
  StreamError* Flush() override;
  StreamError* Write(const void* data, int length, int* written) override;
  StreamError* WriteString(const char* text) override;
  // The three Pascal-string operations write and read nothing: success, outputs untouched.
  StreamError* WritePascalStr(const void* data, uint16_t length, int* count) override;
  StreamError* Read(void* buffer, int length, int* read) override;
  StreamError* ReadPascalStr(void* buffer, uint16_t* length, int* count) override;
  StreamError* ReadPascalStr1(char* buffer, uint16_t* capacity, int* count) override;
  StreamError* Seek(int position) override;
  StreamError* SeekRel(int offset) override;
  StreamError* SeekEnd() override;
  int size() override { return streamSize; }
  int position() override { return streamPos; }
  bool eof() override { return streamPos == streamSize; }
  bool isOpen() override { return streamPos >= 0; }
  // Closes the stream if it is open (dropping any error), then opens it empty at position 0.
  virtual void reset();

 private:
  int chunkEnd(int i) const { return chunks[i]->start + chunks[i]->size; }
  bool appendChunk(int start);
  void freeChunks();

  int32_t streamSize = 0;
  int32_t streamPos = -1;
  int32_t current = -1;
  SolArray<Chunk*, int> chunks;
};

}  // namespace SOLUtils
