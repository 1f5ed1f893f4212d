// The basic grid light cache: cells lit at their centres by the illuminator with a grey
// albedo and the cell's own seed, blended trilinearly around the looked-up position.
#include "SolGridLightCacheBasic.h"

#include <algorithm>
#include <cstring>

#include "Illuminator.h"
#include "LightCacheRedWord.h"
#include "Log.h"
#include "SavedValueGuard.h"

namespace {

using namespace LightCacheRedWord;

// The marks are recognised by bit pattern, not by float comparison, so the test matches exactly
// these two patterns.
bool isMark(uint32_t redBits) { return redBits == kNotComputedBits || redBits == kBusyBits; }

// Relaxed order is enough for green and blue, because the acquire load of red that comes before
// them provides the ordering.
float loadRelaxed(const float* f) { return floatOf(__atomic_load_n(bitsAt(f), __ATOMIC_RELAXED)); }

void storeRelaxed(float* f, float v) { __atomic_store_n(bitsAt(f), bitsOf(v), __ATOMIC_RELAXED); }

}  // namespace

// Only the low 32 bits of the index count, and all arithmetic wraps modulo 2^32. Index 1 gives h =
// 1 and x = 1 ^ (9 << 10) = 9217. The result takes its low half from y and its high half from one
// further step, so the sum never carries. A cell's seed depends on its index alone, whichever
// thread fills it.
uint32_t VolumeShader::SolGridLightCacheBasic::cellSeed(int64_t index) {
  const uint32_t i = uint32_t(index);
  const uint32_t h = i * i;
  const uint32_t x = h ^ (h >> 7) ^ (h >> 23) ^ ((h ^ (h << 3)) << 10);
  const uint32_t y = x * 1103515245u - 865315532u;
  return (y >> 16) + ((y * 1103515245u + 12345u) & 0xFFFF0000u);
}

// Keeps the storage and the size, and only marks the cells as not computed again.
void VolumeShader::SolGridLightCacheBasic::clear() {
  for (int64_t i = 0; i < cells.count; ++i) {
    LumoUtils::Color& c = cells[i];
    storeRelaxed(&c.g, kNotComputed);
    storeRelaxed(&c.b, kNotComputed);
    __atomic_store_n(bitsAt(&c.r), kNotComputedBits, __ATOMIC_RELEASE);
  }
}

bool VolumeShader::SolGridLightCacheBasic::allocateGridLightCache(VolumeShader*,
                                                                  const int gridSize[3]) {
  // The size stays zero until the cells exist. After a failed allocation it therefore differs from
  // that of any shader with a non-empty grid, and lookup returns black.
  for (int i = 0; i < 3; ++i) size[i] = 0;
  // Each factor is widened before multiplying: 2048 x 2048 x 1024 is 2^32 cells, which would wrap
  // to 0 in 32 bits.
  const int64_t n = int64_t(std::max(gridSize[0], 0)) * int64_t(std::max(gridSize[1], 0)) *
                    int64_t(std::max(gridSize[2], 0));
  const LumoUtils::Color fill(kNotComputed);
  // Only storage that grows is reused: a smaller size starts afresh so the array is exact.
  if (n < cells.count) cells.clearAndFree();
  if (!cells.setSize(n, &fill, true)) {
    logMessage(
        "SolGridLightCacheBasic::allocateGridLightCache: Not enough memory for the Volume Light "
        "Cache! Requested %.0f\n",
        double(float(n)));
    return false;
  }
  // Every cell is marked here, so light from an earlier grid cannot pass as computed.
  for (int64_t i = 0; i < cells.count; ++i) cells[i] = fill;
  for (int i = 0; i < 3; ++i) size[i] = std::max(gridSize[i], 0);
  return true;
}

// A busy cell counts as not computed, since its green and blue may still be in the middle of being
// written.
bool VolumeShader::SolGridLightCacheBasic::isComputed(int64_t index) const {
  return !isMark(__atomic_load_n(bitsAt(&cells[index].r), __ATOMIC_ACQUIRE));
}

LumoUtils::Color VolumeShader::SolGridLightCacheBasic::cell(int64_t index) const {
  const LumoUtils::Color& c = cells[index];
  const float r = floatOf(__atomic_load_n(bitsAt(&c.r), __ATOMIC_ACQUIRE));
  return LumoUtils::Color(r, loadRelaxed(&c.g), loadRelaxed(&c.b));
}

// A published cell is returned at once. Otherwise the calling thread computes the light itself,
// even while another thread holds the cell as busy, so nobody waits. On false, out is not written
// and the cell stays unclaimed, so a later lookup tries it again.
bool VolumeShader::SolGridLightCacheBasic::cellLight(LumoUtils::Color& out, VolumeShader* shader,
                                                     int64_t index, float albedo,
                                                     Illuminator& illuminator) {
  LumoUtils::Color& c = cells[index];
  const uint32_t redBits = __atomic_load_n(bitsAt(&c.r), __ATOMIC_ACQUIRE);
  if (!isMark(redBits)) {
    out = LumoUtils::Color(floatOf(redBits), loadRelaxed(&c.g), loadRelaxed(&c.b));
    return true;
  }

  // Splits the linear index with x fastest: in a 10 x 20 x 30 grid, index 1234 is x 4, y 123 % 20
  // = 3, z 1234 / 200 = 6.
  const int64_t sx = size[0], sxy = int64_t(size[0]) * size[1];
  const LumoUtils::Vector at(float(index % sx), float((index / sx) % size[1]),
                             float(index / sxy));
  LumoUtils::Color l(0.0f);
  {
    SavedValueGuard flagsGuard(&illuminator.rayKindFlags);
    SavedValueGuard seedGuard(&illuminator.seed);
    illuminator.rayKindFlags |= Illuminator::kRayCacheFill | Illuminator::kRayCacheCell;
    illuminator.seed = cellSeed(index);
    illuminator.illuminate(l, at, LumoUtils::Color(albedo), nullptr, nullptr);
  }
  // Takes the grey albedo out again, so that the cell holds light and not reflected colour. The
  // caller keeps albedo at 0.001 or more, which rules out a division by zero.
  l = LumoUtils::Color(l.r / albedo, l.g / albedo, l.b / albedo);
  if (l.r + l.g + l.b > 1e20f) return false;
  // Self-illumination joins after the division and the limit test, so it is neither scaled by the
  // albedo nor able to trigger the fallback.
  if (shader->renderParams.selfIllumLookup && shader->selfIllumMap.isPresent()) {
    LumoUtils::Color s;
    shader->getSelfIllumination(s, at);
    l = LumoUtils::Color(l.r + s.r, l.g + s.g, l.b + s.b);
  }
  out = l;

  // First writer wins: claim the cell, write green and blue, publish red last.
  uint32_t expected = kNotComputedBits;
  // The exchange succeeds only from the not-computed mark. A thread that loses drops its write but
  // still returns its own result through out. The busy mark keeps two writers from mixing their
  // components in one cell.
  if (__atomic_compare_exchange_n(bitsAt(&c.r), &expected, kBusyBits, false, __ATOMIC_ACQUIRE,
                                  __ATOMIC_RELAXED)) {
    storeRelaxed(&c.g, l.g);
    storeRelaxed(&c.b, l.b);
    // Pairs with the acquire loads of red: a thread that sees this value also sees the green and
    // blue stored before it.
    __atomic_store_n(bitsAt(&c.r), bitsOf(l.r), __ATOMIC_RELEASE);
  }
  return true;
}

LumoUtils::Color& VolumeShader::SolGridLightCacheBasic::lookup(LumoUtils::Color& out,
                                                              VolumeShader* shader,
                                                              const LumoUtils::Vector& p,
                                                              Illuminator& illuminator) {
  out = LumoUtils::Color(0.0f);
  if (!shader) return out;
  // Cells made for another grid (or never made) would be indexed out of bounds.
  if (cells.count == 0 || size[0] != shader->gridSize[0] || size[1] != shader->gridSize[1] ||
      size[2] != shader->gridSize[2])
    return out;

  float frac[3], comp[3];
  int32_t cell[3];
  int edges = 0;
  const int64_t base = shader->getCellAndWeights(p, frac, comp, cell, edges);
  // Clamped to 0.001 to 1 because cellLight divides by it: subred 0.3 gives 0.7, and subred 1
  // gives 0.001 instead of 0.
  const float albedo = std::min(std::max(1.0f - shader->renderParams.subred, 0.001f), 1.0f);

  // Only the direct-light bit is saved and put back; the other bits keep whatever value they have
  // at the time of the restore.
  const int oldDirect = illuminator.rayKindFlags & Illuminator::kRayDirectLight;
  illuminator.rayKindFlags |= Illuminator::kRayDirectLight;
  auto restoreDirect = [&] {
    illuminator.rayKindFlags = (illuminator.rayKindFlags & ~Illuminator::kRayDirectLight) | oldDirect;
  };

  const int64_t sx = size[0], sxy = int64_t(size[0]) * size[1];
  LumoUtils::Color sum(0.0f);
  for (int corner = 0; corner < 8; ++corner) {
    // Corner bits and edge bits use the same axes (X 1, Y 2, Z 4). With edges = 1, corners 1, 3, 5
    // and 7 are skipped, as their index would run past the end of the row.
    if (corner & edges) continue;
    const int64_t index = base + ((corner & 1) ? 1 : 0) + ((corner & 2) ? sx : 0) +
                          ((corner & 4) ? sxy : 0);
    // With frac (0.25, 0.5, 0.5) and comp (0.75, 0.5, 0.5), corner 0 weighs 0.1875 and corner 1
    // weighs 0.0625.
    const float w = ((corner & 1) ? frac[0] : comp[0]) * ((corner & 2) ? frac[1] : comp[1]) *
                    ((corner & 4) ? frac[2] : comp[2]);
    LumoUtils::Color l;
    // A single cell above the limit discards the whole blend, and p is lit directly with albedo 1.
    // The caller's direct-light bit has to be back before that call, hence the restore on this
    // path too.
    if (!cellLight(l, shader, index, albedo, illuminator)) {
      restoreDirect();
      return illuminator.illuminate(out, p, LumoUtils::Color(1.0f), nullptr, nullptr);
    }
    sum = LumoUtils::Color(sum.r + w * l.r, sum.g + w * l.g, sum.b + w * l.b);
  }
  restoreDirect();
  out = sum;
  return out;
}
