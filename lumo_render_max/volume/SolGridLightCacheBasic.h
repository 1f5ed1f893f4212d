// VolumeShader::SolGridLightCacheBasic: the renderer-independent grid light cache, one colour
// of light per grid cell, each filled once by the first lookup that needs it.
// Thread contract: lookup from every rendering thread at once without a lock; clear and
// allocateGridLightCache while nobody renders.
#pragma once
#include <cstdint>

#include <lumo/Color.h>
#include <lumo/Vector.h>

#include "ISolGridLightCache.h"
#include "SolArray.h"
#include "VolumeShader.h"

class VolumeShader::SolGridLightCacheBasic : public VolumeShader::ISolGridLightCache {
 public:
  SolGridLightCacheBasic() = default;
  ~SolGridLightCacheBasic() override = default;

  void clear() override;
  bool allocateGridLightCache(VolumeShader* shader, const int size[3]) override;
  LumoUtils::Color& lookup(LumoUtils::Color& out, VolumeShader* shader,
                           const LumoUtils::Vector& p, Illuminator& illuminator) override;

  // The seed a cell is filled with, from its linear index.
  static uint32_t cellSeed(int64_t index);
  // True when the cell holds light (red neither the not-computed nor the busy mark).
  bool isComputed(int64_t index) const;
  int64_t cellCount() const { return cells.count; }
  // The cell as stored; only meaningful once isComputed.
  LumoUtils::Color cell(int64_t index) const;

 private:
  // The cell's light, filled when missing; false when it came out above the fallback limit.
  bool cellLight(LumoUtils::Color& out, VolumeShader* shader, int64_t index, float albedo,
                 Illuminator& illuminator);

  SOLUtils::SolArray<LumoUtils::Color, int64_t> cells;  // x fastest
  int size[3] = {0, 0, 0};                              // the size the cells were made for
};
