// The per-thread ray records of VolumeShaderLumo: RayData (the march state of one ray through
// the volume with its illuminator), RayDataEntry (a record under its ray key) and RayDataList
// (a thread's records, indexed by trace depth).
// Thread contract: a list and its records belong to one render thread while rendering.
#pragma once
#include <cstdint>

#include <lumo/LumoContext.h>

#include "IlluminatorLumo.h"
#include "VolumeShaderLumo.h"
#include "volume/RayMarchContext.h"

struct VolumeShaderLumo::RayData {
  RayMarchContext march;
  IlluminatorLumo illuminator;
  double exitDistance;  // ray parameter where the ray leaves the grid box

  // A march context all zero; the illuminator with its defaults.
  RayData() : march(), exitDistance(0.0) {}
};

struct VolumeShaderLumo::RayDataEntry {
  int32_t key;  // the ray key of the context that stored the record
  RayData data;

  RayDataEntry() : key(0) {}
};

struct VolumeShaderLumo::RayDataList {
  int32_t count;
  int32_t step;      // growth step; -1 doubles
  int32_t capacity;
  RayDataEntry* entries;
  int32_t marching;        // marches under way on an entry in place
  RayDataEntry* retired;   // arrays replaced by growth while marching, chained by their headers

  RayDataList()
      : count(0), step(-1), capacity(0), entries(nullptr), marching(0), retired(nullptr) {}
  ~RayDataList();
  RayDataList(const RayDataList&) = delete;
  RayDataList& operator=(const RayDataList&) = delete;

  // count = n, growing the entries when the capacity is below n: to exactly n when exact, else
  // by the growth step (or doubling); new entries are default records with key 0. False, with
  // the old entries and count kept, when the entries cannot be had.
  bool resize(int32_t n, bool exact);

  // Around a march on entries[depth].data in place: while one runs, growth keeps the replaced
  // arrays, so the record marched stays where it is; endMarch copies it into the entry of a
  // grown array and frees the replaced arrays once no march runs.
  void beginMarch() { ++marching; }
  void endMarch(const RayData& marched, int32_t depth) {
    // Nothing retired: no growth since the outermost march began, the record is in place.
    if (!retired) {
      --marching;
      return;
    }
    endGrownMarch(marched, depth);
  }

  // endMarch after growth: the copy into the grown array and the release of retired arrays.
  void endGrownMarch(const RayData& marched, int32_t depth);

  // The entry of the context's trace depth when its key is the context's ray key (any key for
  // ray key 0), or null.
  RayDataEntry* find(const LumoUtils::LumoContext& context) const;

  // A new empty list on the renderer allocator (step -1), or null; destroy frees one.
  static RayDataList* create();
  static void destroy(RayDataList* list);
};

// The lookups of every intersection, hit record and shade, kept inline. An unsigned compare
// takes a negative index out with the ones beyond the end; a list's count never exceeds what
// its entry array holds.
inline VolumeShaderLumo::RayDataList* VolumeShaderLumo::threadList(
    const ThreadRayData& slot, const LumoUtils::LumoContext& context) {
  const LumoUtils::ThreadRenderData* td = context.threadData;
  if (!slot.lists || !td) return nullptr;
  const int t = td->index;
  return t >= 0 && t < slot.count ? slot.lists[t] : nullptr;
}

inline VolumeShaderLumo::RayDataEntry* VolumeShaderLumo::RayDataList::find(
    const LumoUtils::LumoContext& context) const {
  const uint32_t depth = uint32_t(context.traceDepth);
  if (depth >= uint32_t(count)) return nullptr;
  RayDataEntry& e = entries[depth];
  const uint32_t key = context.rayKey;
  return key == 0 || uint32_t(e.key) == key ? &e : nullptr;
}

inline VolumeShaderLumo::ThreadRayData* VolumeShaderLumo::rayDataSlot(
    const LumoUtils::LumoContext& context) {
  const uint32_t i = uint32_t(context.index64);
  return i < uint32_t(kRayDataSlots) ? &rayData[i] : nullptr;
}

inline const VolumeShaderLumo::RayData* VolumeShaderLumo::lookupRayData(
    const ThreadRayData& slot, const LumoUtils::LumoContext& context) {
  const RayDataList* list = threadList(slot, context);
  const RayDataEntry* e = list ? list->find(context) : nullptr;
  return e ? &e->data : nullptr;
}
