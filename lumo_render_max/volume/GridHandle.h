// Grid channel storage shared between frames, shaders and passes: a reference-counted holder
// (dense cells in the heap, or a sparse grid kept by volgate) and the small handles that point
// at it. Float and colour grids are one template each, so the two kinds cannot drift apart.
#pragma once
#include <cfloat>
#include <cstdint>

#include <lumo/Color.h>

#include "SolAlloc.h"
#include "SolArray.h"

// Range sentinels: (FLT_MAX, -FLT_MAX) in every component means "no range set".
inline float gridNoRangeMin(float) { return FLT_MAX; }
inline float gridNoRangeMax(float) { return -FLT_MAX; }
inline LumoUtils::Color gridNoRangeMin(const LumoUtils::Color&) {
  return LumoUtils::Color(FLT_MAX);
}
inline LumoUtils::Color gridNoRangeMax(const LumoUtils::Color&) {
  return LumoUtils::Color(-FLT_MAX);
}

// The storage of one grid channel. Cell (x, y, z) is at x + size[0] * (y + size[1] * z).
// Thread contract: refCount and the fields are changed only by the thread that owns the
// sharing (a frame under its lock, a shader while it prepares or releases render data);
// the cells are read by any number of threads while nobody writes them.
template <class Cell>
struct GridHolder {
  // Zero-filled storage: an allocated grid never hands out uninitialised cells.
  typedef SOLUtils::SolArray<Cell, int64_t, 1> Values;

  uint8_t kind = 0;       // 0 dense; anything else sparse (kept by volgate)
  int32_t refCount = 0;   // handles that point here
  Values values;          // dense cells; empty when sparse
  void* sparseGrid = nullptr;
  int32_t sparseSlot = 0;
  int32_t size[3] = {0, 0, 0};
  Cell min = gridNoRangeMin(Cell());
  Cell max = gridNoRangeMax(Cell());

  bool isSparse() const { return kind != 0; }

  // Frees the cells (dense storage, or the sparse grid's channel in volgate) and forgets the
  // range; kind, size and refCount stay.
  void freeData();
};

struct FloatGridHolder : GridHolder<float> {};
struct ColorGridHolder : GridHolder<LumoUtils::Color> {};

// A user's reference to a holder, with its own view of presence and range.
// Thread contract: as the holder's refCount (one owning thread changes it).
template <class Holder, class Cell>
class GridHandleT {
 public:
  Holder* holder = nullptr;
  uint8_t present = 0;
  Cell min = gridNoRangeMin(Cell());
  Cell max = gridNoRangeMax(Cell());

  GridHandleT() = default;
  GridHandleT(const GridHandleT& other) { *this = other; }
  ~GridHandleT() { release(); }

  // Points this handle at a new empty holder (refCount 0 until its first user counts itself).
  // Whatever the handle held is released first. False when out of memory (holder null).
  bool create();

  // A fresh zero-filled dense grid of size[0] x size[1] x size[2] cells for this handle alone
  // (refCount 1). False when out of memory or for a negative or overflowing size; the handle
  // may then keep an empty holder, but stays not present. zeroed false leaves the cells as the
  // allocator gives them, for a caller that writes every cell before any is read.
  bool allocate(const int32_t size[3], bool zeroed = true);

  // Shares the other handle's holder, presence and range; nothing at all when both already
  // share one holder.
  GridHandleT& operator=(const GridHandleT& other);

  // Drops this handle's reference; the last one frees the data and the holder.
  void release();

  bool isPresent() const { return present && holder; }
};

class FloatGridHandle : public GridHandleT<FloatGridHolder, float> {};
class ColorGridHandle : public GridHandleT<ColorGridHolder, LumoUtils::Color> {};

// ---------------------------------------------------------------------------------------------

template <class Holder, class Cell>
bool GridHandleT<Holder, Cell>::create() {
  release();
  return SOLUtils::newObject(holder);
}

template <class Holder, class Cell>
bool GridHandleT<Holder, Cell>::allocate(const int32_t size[3], bool zeroed) {
  release();
  if (!create()) return false;
  holder->refCount = 1;
  holder->kind = 0;
  for (int i = 0; i < 3; ++i) holder->size[i] = size[i];
  if (size[0] < 0 || size[1] < 0 || size[2] < 0) return false;
  int64_t cells = int64_t(size[0]) * size[1];
  if (size[2] != 0 && cells > INT64_MAX / int64_t(sizeof(Cell)) / size[2]) return false;
  cells *= size[2];
  if (!zeroed && cells > 0) {
    Cell* items = static_cast<Cell*>(lumalloc(size_t(cells) * sizeof(Cell)));
    if (!items) return false;
    holder->values.items = items;
    holder->values.count = holder->values.max = cells;
  } else if (!holder->values.setSize(cells, nullptr, true)) {
    return false;
  }
  present = 1;
  return true;
}

template <class Holder, class Cell>
GridHandleT<Holder, Cell>& GridHandleT<Holder, Cell>::operator=(const GridHandleT& other) {
  if (other.holder == holder) return *this;
  release();
  holder = other.holder;
  present = other.present;
  min = other.min;
  max = other.max;
  if (holder) holder->refCount += 1;
  return *this;
}

template <class Holder, class Cell>
void GridHandleT<Holder, Cell>::release() {
  if (holder) {
    // A holder from create alone was never counted; its only handle still frees it.
    if (--holder->refCount <= 0) {
      holder->freeData();
      delete holder;
    }
    holder = nullptr;
  }
  present = 0;
  min = gridNoRangeMin(Cell());
  max = gridNoRangeMax(Cell());
}

extern template struct GridHolder<float>;
extern template struct GridHolder<LumoUtils::Color>;
