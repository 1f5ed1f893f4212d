// Saving and loading scene objects: the result of a save or load operation, and the save and
// load objects that an object writes its chunks to and reads them from. A chunk has an id and
// holds data, nested chunks or both. maxstub::MemorySave and maxstub::MemoryLoad keep the chunks
// in memory; either can be told to fail its n-th write or read.
// Thread contract: a save or load object belongs to one thread.
#pragma once
#include <cstdint>
#include <vector>
#include <windows.h>

enum IOResult { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };

class ISave {
 public:
  virtual ~ISave() = default;
  // Opens a chunk inside the one open (or at the top).
  virtual void BeginChunk(unsigned short id) = 0;
  virtual void EndChunk() = 0;
  // Appends nbytes to the open chunk; nwrit gets the count written.
  virtual IOResult Write(const void* buf, ULONG nbytes, ULONG* nwrit) = 0;
  // The file's id for an object pointer: the same pointer always gets the same id.
  virtual int GetRefID(void* ptr) = 0;
};

class ILoad {
 public:
  virtual ~ILoad() = default;
  // Opens the next chunk inside the one open (or at the top); IO_END when there is none.
  virtual IOResult OpenChunk() = 0;
  // The id of the open chunk (0 when none is open).
  virtual unsigned short CurChunkID() = 0;
  virtual IOResult CloseChunk() = 0;
  // Reads nbytes of the open chunk's data; IO_ERROR, with nothing read, when fewer are left.
  virtual IOResult Read(void* buf, ULONG nbytes, ULONG* nread) = 0;
  // When the load ends, *patchThis becomes the object that had refID when it was saved.
  virtual void RecordBackpatch(int refID, void** patchThis, DWORD flags = 0) = 0;
};

namespace maxstub {
struct Chunk {
  unsigned short id = 0;
  std::vector<uint8_t> data;
  std::vector<Chunk> children;
};

class MemorySave final : public ISave {
 public:
  void BeginChunk(unsigned short id) override;
  void EndChunk() override;
  IOResult Write(const void* buf, ULONG nbytes, ULONG* nwrit) override;
  int GetRefID(void* ptr) override;

  // The n-th write from now (1 the next) fails and writes nothing; 0: none fails.
  void failWrite(int n) { failAt = n > 0 ? writes + n : 0; }
  // The chunks written at the top.
  const std::vector<Chunk>& chunks() const { return top; }
  // The pointers by ref id.
  const std::vector<void*>& refs() const { return ids; }

 private:
  Chunk* open();
  std::vector<Chunk> top;
  std::vector<size_t> path;  // indices of the open chunks, outermost first
  std::vector<void*> ids;
  int writes = 0, failAt = 0;
};

class MemoryLoad final : public ILoad {
 public:
  // The chunks to read and the objects by the ref ids they were saved with.
  MemoryLoad(std::vector<Chunk> chunks, std::vector<void*> refs = {});
  IOResult OpenChunk() override;
  unsigned short CurChunkID() override;
  IOResult CloseChunk() override;
  IOResult Read(void* buf, ULONG nbytes, ULONG* nread) override;
  void RecordBackpatch(int refID, void** patchThis, DWORD flags = 0) override;

  // The n-th read from now (1 the next) fails and reads nothing; 0: none fails.
  void failRead(int n) { failAt = n > 0 ? reads + n : 0; }
  // The end of the load: every recorded patch is applied (an unknown id patches null).
  void finish();
  int pendingPatches() const { return int(patches.size()); }

 private:
  struct Open {
    const Chunk* chunk;
    size_t nextChild = 0;
    size_t readPos = 0;
  };
  struct Patch {
    int id;
    void** slot;
  };
  std::vector<Chunk> top;
  std::vector<void*> objects;
  size_t nextTop = 0;
  std::vector<Open> open;
  std::vector<Patch> patches;
  int reads = 0, failAt = 0;
};
}  // namespace maxstub
