// The in-memory save and load objects: a chunk tree written and read in order, ref ids by
// pointer, patches applied at the end of a load.
#include <cstring>
#include "max/ioapi.h"

namespace maxstub {

// Walks the path of child indices down from top to the innermost open chunk, or gives null when
// none is open. An index stays good when push_back moves a list's chunks, which a kept pointer
// would not, so use the result before the next BeginChunk.
Chunk* MemorySave::open() {
  if (path.empty()) return nullptr;
  Chunk* c = &top[path[0]];
  for (size_t i = 1; i < path.size(); ++i) c = &c->children[path[i]];
  return c;
}

void MemorySave::BeginChunk(unsigned short id) {
  Chunk* parent = open();
  std::vector<Chunk>& list = parent ? parent->children : top;
  list.push_back(Chunk{id, {}, {}});
  path.push_back(list.size() - 1);
}

void MemorySave::EndChunk() {
  if (!path.empty()) path.pop_back();
}

IOResult MemorySave::Write(const void* buf, ULONG nbytes, ULONG* nwrit) {
  if (nwrit) *nwrit = 0;
  // Each call counts, even one that fails for another reason, so failAt is the number of the call
  // to fail, starting at 1.
  const bool fail = ++writes == failAt;
  Chunk* c = open();
  if (fail || !c || (nbytes && !buf)) return IO_ERROR;
  const auto* b = static_cast<const uint8_t*>(buf);
  c->data.insert(c->data.end(), b, b + nbytes);
  if (nwrit) *nwrit = nbytes;
  return IO_OK;
}

// The id is the pointer's index in ids: the first pointer gets 0, and a repeated one gets its
// earlier id back.
int MemorySave::GetRefID(void* ptr) {
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == ptr) return int(i);
  ids.push_back(ptr);
  return int(ids.size() - 1);
}

MemoryLoad::MemoryLoad(std::vector<Chunk> chunks, std::vector<void*> refs)
    : top(std::move(chunks)), objects(std::move(refs)) {}

IOResult MemoryLoad::OpenChunk() {
  const Chunk* next = nullptr;
  if (open.empty()) {
    if (nextTop < top.size()) next = &top[nextTop++];
  } else {
    Open& o = open.back();
    // The cursor moves on at opening, so a closed chunk is not opened again.
    if (o.nextChild < o.chunk->children.size()) next = &o.chunk->children[o.nextChild++];
  }
  if (!next) return IO_END;
  open.push_back(Open{next});
  return IO_OK;
}

unsigned short MemoryLoad::CurChunkID() { return open.empty() ? 0 : open.back().chunk->id; }

IOResult MemoryLoad::CloseChunk() {
  if (open.empty()) return IO_ERROR;
  open.pop_back();
  return IO_OK;
}

IOResult MemoryLoad::Read(void* buf, ULONG nbytes, ULONG* nread) {
  if (nread) *nread = 0;
  const bool fail = ++reads == failAt;
  if (fail || open.empty() || (nbytes && !buf)) return IO_ERROR;
  Open& o = open.back();
  // A short read is refused whole: with 10 bytes stored and 6 read, asking for 8 fails and readPos
  // stays 6.
  if (o.chunk->data.size() - o.readPos < nbytes) return IO_ERROR;
  if (nbytes) std::memcpy(buf, o.chunk->data.data() + o.readPos, nbytes);
  o.readPos += nbytes;
  if (nread) *nread = nbytes;
  return IO_OK;
}

void MemoryLoad::RecordBackpatch(int refID, void** patchThis, DWORD) {
  if (patchThis) patches.push_back(Patch{refID, patchThis});
}

// Every slot recorded must still exist here, since it is written through; an id outside objects
// stores null.
void MemoryLoad::finish() {
  for (const Patch& p : patches)
    *p.slot = p.id >= 0 && size_t(p.id) < objects.size() ? objects[size_t(p.id)] : nullptr;
  patches.clear();
}

}  // namespace maxstub
