// The per-thread ray records of VolumeShaderLumo: RayData (the march state of one ray through
// the volume with its illuminator), RayDataEntry (a record under its ray key) and RayDataList
// (a thread's records, indexed by trace depth).
// Thread contract: a list and its records belong to one render thread while rendering.
#pragma once
#include <cstdint>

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

  RayDataList() : count(0), step(-1), capacity(0), entries(nullptr) {}
  ~RayDataList();
  RayDataList(const RayDataList&) = delete;
  RayDataList& operator=(const RayDataList&) = delete;

  // count = n, growing the entries when the capacity is below n: to exactly n when exact, else
  // by the growth step (or doubling); new entries are default records with key 0. False, with
  // the old entries and count kept, when the entries cannot be had.
  bool resize(int32_t n, bool exact);

  // A new empty list on the renderer allocator (step -1), or null; destroy frees one.
  static RayDataList* create();
  static void destroy(RayDataList* list);
};
