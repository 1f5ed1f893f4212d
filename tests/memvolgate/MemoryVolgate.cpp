// In-memory sparse grids: each slot is a dense value array with an active flag per voxel, so
// that parallel jobs may write distinct voxels without a lock. Only the grid registry and the
// delete record are locked.
#include "MemoryVolgate.h"

#include <algorithm>
#include <cfloat>
#include <mutex>
#include <set>

#include "cache/LoaderBindings.h"

namespace memvolgate {
namespace {

// Both arrays have one element per voxel until the slot is deleted, when they are emptied. The
// flags are whole bytes because the packed bits of a vector<bool> would make writers of
// neighbouring voxels touch the same memory.
struct Slot {
  std::vector<float> values;
  std::vector<uint8_t> active;
  bool deleted = false;
};

struct Grid {
  int32_t n[3];
  std::vector<Slot> slots;
  // Slots not yet deleted; the grid is freed when this reaches 0.
  int liveSlots;
};

// Guards the two containers below, not the voxel data.
std::mutex g_lock;
std::set<Grid*> g_grids;
std::vector<DeleteRecord> g_deletes;

Grid* asGrid(void* grid) { return static_cast<Grid*>(grid); }

// Gives null for a null grid, an index out of range or a deleted slot, which lets callers treat
// all three alike. The grid is dereferenced without a look in the registry, so it must still be
// alive.
const Slot* slotOf(void* grid, int32_t slot) {
  Grid* g = asGrid(grid);
  if (!g || slot < 0 || slot >= int32_t(g->slots.size())) return nullptr;
  const Slot& s = g->slots[slot];
  return s.deleted ? nullptr : &s;
}

// The voxel at (x, y, z), or the background outside the grid or its data.
float voxelAt(void* grid, int32_t slot, int64_t x, int64_t y, int64_t z) {
  const Slot* s = slotOf(grid, slot);
  if (!s) return 0.0f;
  const int32_t* n = asGrid(grid)->n;
  if (x < 0 || y < 0 || z < 0 || x >= n[0] || y >= n[1] || z >= n[2]) return 0.0f;
  // In a grid of 4 x 3 x 2, voxel (1, 2, 1) is at 1 + 4 * (2 + 3 * 1) = 21.
  return s->values[size_t(x + n[0] * (y + int64_t(n[1]) * z))];
}

}  // namespace

void* createGrid(int32_t nx, int32_t ny, int32_t nz, int32_t slots) {
  Grid* g = new Grid{{nx, ny, nz}, std::vector<Slot>(size_t(slots)), slots};
  const size_t cells = size_t(nx) * size_t(ny) * size_t(nz);
  for (Slot& s : g->slots) {
    s.values.assign(cells, 0.0f);
    s.active.assign(cells, 0);
  }
  std::lock_guard<std::mutex> hold(g_lock);
  g_grids.insert(g);
  return g;
}

void setVoxel(void* grid, int32_t slot, int32_t x, int32_t y, int32_t z, float value) {
  const int32_t* n = asGrid(grid)->n;
  // Written through the entry point so that the voxel also becomes active. The coordinates must
  // lie inside the grid, since only the linear index is checked: with 4 voxels per row, x = 4 and
  // y = 0 would land on (0, 1).
  WriteVDBvoxel(grid, slot, x + int64_t(n[0]) * (y + int64_t(n[1]) * z), value);
}

void fillSlot(void* grid, int32_t slot, const float* values) {
  Grid* g = asGrid(grid);
  const int64_t cells = int64_t(g->n[0]) * g->n[1] * g->n[2];
  // Every voxel becomes active, those given the value 0 included.
  for (int64_t i = 0; i < cells; ++i) WriteVDBvoxel(grid, slot, i, values[i]);
}

bool isActive(void* grid, int32_t slot, int64_t index) {
  const Slot* s = slotOf(grid, slot);
  return s && index >= 0 && index < int64_t(s->active.size()) && s->active[size_t(index)];
}

// Refers to the live record, so later deletions and clearDeletes() show through it.
const std::vector<DeleteRecord>& deletes() { return g_deletes; }

void clearDeletes() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_deletes.clear();
}

int liveGrids() {
  std::lock_guard<std::mutex> hold(g_lock);
  return int(g_grids.size());
}

void install() {
  CacheIO::VolgateEntryPoints& v = CacheIO::boundVolgate();
  v.ReadVDBvoxel = ReadVDBvoxel;
  v.WriteVDBvoxel = WriteVDBvoxel;
  v.SumVDBcube2x2 = SumVDBcube2x2;
  v.SumVDBcube3x3 = SumVDBcube3x3;
  v.MinMaxVDBcube2x2 = MinMaxVDBcube2x2;
  v.MinMaxVDBcube3x3 = MinMaxVDBcube3x3;
  v.DeleteVDBgridData = DeleteVDBgridData;
  v.ForEachVDBvoxelPrep = ForEachVDBvoxelPrep;
  v.ForEachVDBvoxelStep = ForEachVDBvoxelStep;
  v.ForEachVDBvoxelNext = ForEachVDBvoxelNext;
  v.ForEachVDBvoxelEnd = ForEachVDBvoxelEnd;
}

void uninstall() { CacheIO::boundVolgate() = CacheIO::VolgateEntryPoints(); }

float ReadVDBvoxel(void* grid, int32_t slot, int64_t index) {
  const Slot* s = slotOf(grid, slot);
  if (!s || index < 0 || index >= int64_t(s->values.size())) return 0.0f;
  return s->values[size_t(index)];
}

void WriteVDBvoxel(void* grid, int32_t slot, int64_t index, float value) {
  Slot* s = const_cast<Slot*>(slotOf(grid, slot));
  if (!s || index < 0 || index >= int64_t(s->values.size())) return;
  s->values[size_t(index)] = value;
  // Being active depends on having been written and not on the value, so writing 0 counts too.
  s->active[size_t(index)] = 1;
}

// Bit 0 of k steps in x, bit 1 in y and bit 2 in z, so weights[5] belongs to base + (1, 0, 1). The
// sums are done in 64 bits so that a base near the int32 limit cannot overflow.
float SumVDBcube2x2(void* grid, int32_t slot, const int32_t base[3], const float weights[8]) {
  float sum = 0.0f;
  for (int k = 0; k < 8; ++k)
    sum += weights[k] * voxelAt(grid, slot, int64_t(base[0]) + (k & 1),
                                int64_t(base[1]) + ((k >> 1) & 1), int64_t(base[2]) + (k >> 2));
  return sum;
}

// param is volgate's own filter setting; the stand-in ignores it.
float SumVDBcube3x3(void* grid, int32_t slot, const int32_t centre[3], const float weights[27],
                    float) {
  float sum = 0.0f;
  // k counts x fastest, then y, then z, each from -1 to 1: k = 13 is the centre and k = 14 its
  // neighbour at x + 1.
  for (int k = 0; k < 27; ++k)
    sum += weights[k] * voxelAt(grid, slot, int64_t(centre[0]) + k % 3 - 1,
                                int64_t(centre[1]) + (k / 3) % 3 - 1,
                                int64_t(centre[2]) + k / 9 - 1);
  return sum;
}

void MinMaxVDBcube2x2(void* grid, int32_t slot, const int32_t base[3], float* min, float* max) {
  // Starting at the opposite extremes lets the first voxel set both. Voxels outside the grid take
  // part as 0, so a cube over the edge has a minimum of at most 0 and a maximum of at least 0.
  float lo = FLT_MAX, hi = -FLT_MAX;
  for (int k = 0; k < 8; ++k) {
    float v = voxelAt(grid, slot, int64_t(base[0]) + (k & 1), int64_t(base[1]) + ((k >> 1) & 1),
                      int64_t(base[2]) + (k >> 2));
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  *min = lo;
  *max = hi;
}

void MinMaxVDBcube3x3(void* grid, int32_t slot, const int32_t centre[3], float* min, float* max) {
  float lo = FLT_MAX, hi = -FLT_MAX;
  for (int k = 0; k < 27; ++k) {
    float v = voxelAt(grid, slot, int64_t(centre[0]) + k % 3 - 1,
                      int64_t(centre[1]) + (k / 3) % 3 - 1, int64_t(centre[2]) + k / 9 - 1);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  *min = lo;
  *max = hi;
}

void DeleteVDBgridData(void* grid, int32_t slot) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Recorded before any check, so that tests also see repeated and unknown deletions.
  g_deletes.push_back({grid, slot});
  Grid* g = asGrid(grid);
  // The registry must be asked first: the grid may already be freed, and only a registered one may
  // be dereferenced.
  if (!g_grids.count(g) || slot < 0 || slot >= int32_t(g->slots.size())) return;
  Slot& s = g->slots[slot];
  if (s.deleted) return;
  s.deleted = true;
  // Swapping with an empty vector releases the memory, which clear() need not do.
  std::vector<float>().swap(s.values);
  std::vector<uint8_t>().swap(s.active);
  // Deleting the last slot frees the whole grid, so neither g nor s may be used after this.
  if (--g->liveSlots == 0) {
    g_grids.erase(g);
    delete g;
  }
}

namespace {
// Between calls, at rests on an active voxel or has reached end; settle() restores this after each
// move. The slot is only pointed to, so it must not be deleted during the walk.
struct VoxelIterator {
  Grid* grid;
  Slot* slot;
  int64_t at;
  int64_t end;
  void settle() {
    while (at < end && !slot->active[size_t(at)]) ++at;
  }
};
}  // namespace

void* ForEachVDBvoxelPrep(void* grid, int32_t slot, int32_t part, int32_t partCount) {
  Slot* s = const_cast<Slot*>(slotOf(grid, slot));
  if (!s || partCount < 1 || part < 0 || part >= partCount) return nullptr;
  const int64_t cells = int64_t(s->values.size());
  // Multiplying before dividing makes the ranges meet without gap or overlap: 10 cells in 3 parts
  // give 0..3, 3..6 and 6..10, each end excluded.
  VoxelIterator* it = new VoxelIterator{asGrid(grid), s, cells * part / partCount,
                                        cells * (part + 1) / partCount};
  it->settle();
  return it;
}

// Reports the current voxel without moving on, so calling it twice gives the same one; a return of
// 0 ends the loop. The cell undoes the linear index: in a 4 x 3 x 2 grid, 21 gives (1, 2, 1).
int ForEachVDBvoxelStep(void* iterator, int32_t cell[3], float* value) {
  VoxelIterator* it = static_cast<VoxelIterator*>(iterator);
  if (!it || it->at >= it->end) return 0;
  const int32_t* n = it->grid->n;
  cell[0] = int32_t(it->at % n[0]);
  cell[1] = int32_t(it->at / n[0] % n[1]);
  cell[2] = int32_t(it->at / (int64_t(n[0]) * n[1]));
  *value = it->slot->values[size_t(it->at)];
  return 1;
}

// The only way forward, and it always stores a value, so a caller that just reads must pass back
// what Step gave it.
void ForEachVDBvoxelNext(void* iterator, float value) {
  VoxelIterator* it = static_cast<VoxelIterator*>(iterator);
  if (!it || it->at >= it->end) return;
  it->slot->values[size_t(it->at)] = value;
  ++it->at;
  it->settle();
}

// Accepts the null that Prep returns for a bad slot or part, since deleting null does nothing.
void ForEachVDBvoxelEnd(void* iterator) { delete static_cast<VoxelIterator*>(iterator); }

}  // namespace memvolgate
