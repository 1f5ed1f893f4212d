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

  // A new empty list on the renderer allocator (step -1), or null; destroy frees one.
  static RayDataList* create();
  static void destroy(RayDataList* list);
};

// The lookups of every intersection, hit record and shade, kept inline.
inline VolumeShaderLumo::RayDataList* VolumeShaderLumo::threadList(
    const ThreadRayData& slot, const LumoUtils::LumoContext& context) {
  if (!slot.lists || !context.threadData) return nullptr;
  const int t = context.threadData->index;
  if (t < 0 || t >= slot.count) return nullptr;
  return slot.lists[t];
}

inline VolumeShaderLumo::ThreadRayData* VolumeShaderLumo::rayDataSlot(
    const LumoUtils::LumoContext& context) {
  const int i = context.index64;
  return i >= 0 && i < kRayDataSlots ? &rayData[i] : nullptr;
}

inline const VolumeShaderLumo::RayData* VolumeShaderLumo::lookupRayData(
    const ThreadRayData& slot, const LumoUtils::LumoContext& context) {
  const RayDataList* list = threadList(slot, context);
  if (!list || !list->entries) return nullptr;
  const int depth = context.traceDepth;
  if (depth < 0 || depth >= list->count) return nullptr;
  const RayDataEntry& e = list->entries[depth];
  if (context.rayKey != 0 && uint32_t(e.key) != context.rayKey) return nullptr;
  return &e.data;
}
