// The renderer-side grid light cache: nodes lit at their grid positions through the renderer's
// illuminator with a grey albedo and the node's own sample offset, blended trilinearly with
// their render-element and light-select values around the looked-up position.
#include "SolGridLightCacheLumo.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <lumo/InterfaceIds.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/RenderElements.h>

#include "IlluminatorLumo.h"
#include "Log.h"
#include "sol_alloc.h"
#include "volume/LightCacheRedWord.h"
#include "volume/SavedValueGuard.h"

using LumoUtils::Color;
using LumoUtils::LightingResult;
using LumoUtils::simd::Color3f;
using Cache = VolumeShaderLumo::SolGridLightCacheLumo;

// The order matters: entry e belongs to element array 4 + e, illuminator accumulator 4 + e and
// element flag 0x10 << e. Channel 108, at e = 2, thus uses slot 6 and flag 0x40.
const int Cache::kKeptChannelIds[Cache::kKeptElements] = {105, 112, 108, 110};

namespace {

using namespace LightCacheRedWord;

LumoUtils::LightingResultsAllocator* threadAllocator(const VolumeShaderLumo::IlluminatorLumo& il) {
  return il.context && il.context->threadData ? il.context->threadData->allocator : nullptr;
}

// Puts the record on allocator a, giving colours from another one back first.
void useAllocator(LightingResult& r, LumoUtils::LightingResultsAllocator* a) {
  // The release has to come before the switch, while the record still names the allocator its
  // colours came from.
  if (r.allocator != a) r.release();
  r.allocator = a;
}

// Colour arrays of the nodes' records: from the renderer allocator, for any thread.
class SharedResultsAllocator : public LumoUtils::LightingResultsAllocator {
 public:
  // The memory arrives raw, so each channel is constructed in place as black before use.
  Color3f* newLightingResults() override {
    void* p = lumalloc(sizeof(Color3f) * LightingResult::kChannels);
    if (!p) return nullptr;
    Color3f* c = static_cast<Color3f*>(p);
    for (int i = 0; i < LightingResult::kChannels; ++i) new (c + i) Color3f(0.0f);
    return c;
  }
  void freeLightingResults(Color3f* results) override { lufree(results); }
};

// Never destroyed: caches may go after static destruction has begun.
SharedResultsAllocator& sharedAllocator() {
  static SharedResultsAllocator* a = new SharedResultsAllocator;
  return *a;
}

Color3f toColor3f(const LumoUtils::AColor& c) { return Color3f(c.r, c.g, c.b, c.a); }

// Channels 108 and 107 count just while the core's light select is on; an element of the special
// type or name counts regardless of that switch. The list ends at its first null element.
bool lightSelectNeeded(const LumoUtils::LumoCore& core, const LumoUtils::RenderElementList* list) {
  if (!list) return false;
  if (core.lightSelectOn() &&
      (list->findRenderElementByType(108) || list->findRenderElementByType(107)))
    return true;
  for (int i = 0;; ++i) {
    const LumoUtils::RenderElement* e = list->getElement(i);
    if (!e) return false;
    if (e->getType() == Cache::kLightSelectElementType) return true;
    const char* name = e->getName();
    if (name && (std::strcmp(name, "LumoLightSelect") == 0 || std::strcmp(name, "lightselect") == 0))
      return true;
  }
}

}  // namespace

// One node's values as a lookup blends them.
struct Cache::NodeValue {
  // The node's colour with the grey albedo divided out and any self-illumination added.
  Color light;
  Color3f elements[kKeptElements];
  const LightingResult* select = nullptr;
  LightingResult local;  // this thread's record the illuminator fills for a node
};

// Depends on the index alone, so a node gets the same offset whichever thread or ray reaches it
// first. The unsigned products wrap on purpose. Both halves of the result come from the upper bits
// of a generator step, since the low bits of such a generator repeat after short periods.
uint32_t Cache::nodeSeed(int64_t node) {
  const uint32_t i = uint32_t(node);
  const uint32_t h = i * i;
  uint32_t c = ((h >> 16) ^ h) >> 7;
  c = c ^ (((h * 8u) ^ h) << 10) ^ h;
  const uint32_t y = c * 1103515245u - 0x3393AACCu;
  return (y >> 16) + ((y * 1103515245u + 12345u) & 0xFFFF0000u);
}

Cache::~SolGridLightCacheLumo() { releaseSelectColours(); }

void Cache::releaseSelectColours() {
  for (int64_t i = 0; i < selectCells.count; ++i) selectCells[i].release();
}

// Makes every node claimable again without giving up the arrays. Red doubles as the node's state
// word: not computed, busy, or the published light.
void Cache::clear() {
  for (int64_t i = 0; i < cells.count; ++i) {
    Color& c = cells[i];
    c.g = c.b = kNotComputed;
    __atomic_store_n(bitsAt(&c.r), kNotComputedBits, __ATOMIC_RELEASE);
  }
  for (auto& a : elementCells)
    for (int64_t i = 0; i < a.count; ++i) a[i] = Color3f(0.0f);
  for (int64_t i = 0; i < selectCells.count; ++i) {
    // A zero mask drops the stored channels, while the colour array stays with the record for the
    // next fill.
    selectCells[i].mask = 0;
    selectCells[i].enabled = ~0ull;
  }
}

bool Cache::allocateGridLightCache(VolumeShader* shader, const int size[3]) {
  for (int i = 0; i < 3; ++i) gridSize[i] = size[i];
  VolumeShaderLumo* lumo = shader ? dynamic_cast<VolumeShaderLumo*>(shader) : nullptr;
  if (!lumo || !lumo->renderer) return false;

  // The product is taken in 64 bits, as 2048 nodes a side already make 8589934592. A negative size
  // counts as 0.
  const int64_t n = int64_t(std::max(size[0], 0)) * int64_t(std::max(size[1], 0)) *
                    int64_t(std::max(size[2], 0));
  // Has to run before selectCells is freed below, while the records can still be reached.
  releaseSelectColours();
  bool ok = true;
  const Color free(kNotComputed);
  cells.clearAndFree();
  // The call stands before && ok so that it runs even after an earlier failure.
  ok = cells.setSize(n, &free, true) && ok;

  // An array is made just for channels the scene has a render element for. Elsewhere a count of 0
  // tells the node code to skip that channel.
  for (auto& a : elementCells) a.clearAndFree();
  const auto* list = dynamic_cast<const LumoUtils::RenderElementList*>(
      lumo->renderer->newInterface(LumoUtils::kIdRenderElementList));
  if (list) {
    const Color3f zero(0.0f);
    for (int e = 0; e < kKeptElements; ++e)
      if (list->findRenderElementByType(kKeptChannelIds[e]))
        ok = elementCells[kFirstElementArray + e].setSize(n, &zero, true) && ok;
  }

  selectCells.clearAndFree();
  sliceLocks.clearAndFree();
  if (lightSelectNeeded(*lumo->renderer, list)) {
    const LightingResult empty;
    ok = selectCells.setSize(n, &empty, true) && ok;
    ok = sliceLocks.setSize(int64_t(std::max(size[2], 0)), nullptr, true) && ok;
  }
  if (!ok) {
    logMessage(
        "SolGridLightCacheLumo::allocateGridLightCache: Not enough memory for the Volume Light "
        "Cache! Requested %.0f\n",
        double(n));
    return false;
  }
  return true;
}

bool Cache::isComputed(int64_t node) const {
  // The acquire pairs with the release store in nodeLight, so after a true answer the node's other
  // values can be read too.
  const uint32_t r = __atomic_load_n(bitsAt(&cells[node].r), __ATOMIC_ACQUIRE);
  return r != kNotComputedBits && r != kBusyBits;
}

bool Cache::computeNode(NodeValue& v, VolumeShader* shader, int64_t node, float a, float k,
                        IlluminatorLumo& il, LightingResult* record) {
  // Undoes the linear index, x fastest. In a 4 x 3 x 2 grid node 17 gives z = 17 / 12 = 1, y = (17
  // / 4) % 3 = 1 and x = 17 % 4 = 1.
  const int64_t sx = gridSize[0], sxy = int64_t(gridSize[0]) * gridSize[1];
  const int64_t z = node / sxy;
  const LumoUtils::Vector at(float(node % sx), float((node / sx) % gridSize[1]), float(z));

  // The illuminator fills a record of this thread's; a claimed node copies it into its own
  // record, whose colours come from the shared allocator (any thread may light it after a clear).
  LumoUtils::CriticalSection* lock = selectCells.count ? &sliceLocks[z] : nullptr;
  LightingResult* scratch = nullptr;
  if (lock) {
    // Held until the select values are copied, so with light select on, nodes of one z slice are
    // lit one at a time.
    lock->enter();
    scratch = &v.local;
    scratch->mask = 0;
    useAllocator(*scratch, threadAllocator(il));
  }
  Color l(0.0f);
  {
    // The guards must save both fields before they are changed; they put them back at the end of
    // the block, also when illuminate throws.
    SavedValueGuard flagsGuard(&il.rayKindFlags);
    SavedValueGuard offsetGuard(&il.sampleOffset);
    il.rayKindFlags |= Illuminator::kRayCacheFill | Illuminator::kRayCacheCell;
    il.sampleOffset = int(nodeSeed(node));
    try {
      il.illuminate(l, at, Color(a), nullptr, scratch);
    } catch (...) {
      // Without this the slice would stay locked and the next thread to light a node in it would
      // hang.
      if (lock) lock->leave();
      throw;
    }
  }
  if (lock) {
    // m &= m - 1 clears the lowest set bit and the count of trailing zeros names its channel, so
    // mask 10100 in binary visits channels 2 and 4.
    if (scratch->colors)
      for (uint64_t m = scratch->mask; m; m &= m - 1) scratch->colors[__builtin_ctzll(m)] *= k;
    v.select = scratch;
    if (record) {
      // A node whose earlier lighting was rejected may still hold channels in its record, so the
      // mask starts from 0.
      record->mask = 0;
      useAllocator(*record, &sharedAllocator());
      if (scratch->colors)
        for (uint64_t m = scratch->mask & record->enabled; m; m &= m - 1) {
          const int i = __builtin_ctzll(m);
          record->add(i, scratch->colors[i]);
        }
      v.select = record;
    }
    lock->leave();
  }
  for (int e = 0; e < kKeptElements; ++e) {
    // Each accumulator is taken over and zeroed, so the next node's values don't pile onto this
    // one's.
    LumoUtils::AColor& acc = il.elements[kFirstElementArray + e];
    if (elementCells[kFirstElementArray + e].count == 0) {
      v.elements[e] = Color3f(0.0f);
      continue;
    }
    v.elements[e] = toColor3f(acc) * k;
    acc = LumoUtils::AColor(0.0f);
  }
  l = Color(l.r * k, l.g * k, l.b * k);
  // Too bright to keep: false makes nodeLight free the node again and lookup light the point
  // directly.
  if (l.r + l.g + l.b > 1e20f) return false;
  // Added after the scaling by k, because self-illumination doesn't depend on the grey albedo.
  if (shader->renderParams.selfIllumLookup && shader->selfIllumMap.isPresent()) {
    Color s;
    shader->getSelfIllumination(s, at);
    l = Color(l.r + s.r, l.g + s.g, l.b + s.b);
  }
  v.light = l;
  return true;
}

// A node is claimed and filled, lit privately while another thread fills it, or read once
// published. One thread wins the exchange; a loser finds the current value in red, which the tests
// further down rely on.
bool Cache::nodeLight(NodeValue& v, VolumeShader* shader, int64_t node, float a, float k,
                      IlluminatorLumo& il) {
  Color& c = cells[node];
  uint32_t red = __atomic_load_n(bitsAt(&c.r), __ATOMIC_ACQUIRE);
  if (red == kNotComputedBits &&
      __atomic_compare_exchange_n(bitsAt(&c.r), &red, kBusyBits, false, __ATOMIC_ACQUIRE,
                                  __ATOMIC_ACQUIRE)) {
    // Claimed: fill the node, publish red last.
    LightingResult* record = selectCells.count ? &selectCells[node] : nullptr;
    bool ok = false;
    try {
      ok = computeNode(v, shader, node, a, k, il, record);
    } catch (...) {
      // Gives the claim back before rethrowing; otherwise the node would stay busy and every later
      // lookup would light it anew.
      __atomic_store_n(bitsAt(&c.r), kNotComputedBits, __ATOMIC_RELEASE);
      throw;
    }
    if (!ok) {
      __atomic_store_n(bitsAt(&c.r), kNotComputedBits, __ATOMIC_RELEASE);
      return false;
    }
    // These plain writes must come before the release store of red, which makes them visible to
    // readers that load red with acquire.
    c.g = v.light.g;
    c.b = v.light.b;
    for (int e = 0; e < kKeptElements; ++e) {
      auto& arr = elementCells[kFirstElementArray + e];
      if (arr.count) arr[node] = v.elements[e];
    }
    __atomic_store_n(bitsAt(&c.r), bitsOf(v.light.r), __ATOMIC_RELEASE);
    return true;
  }
  if (red == kBusyBits) {
    // Another thread is filling it: light it for this lookup alone.
    return computeNode(v, shader, node, a, k, il, nullptr);
  }
  // Published: everything written before red is visible.
  v.light = Color(floatOf(red), c.g, c.b);
  for (int e = 0; e < kKeptElements; ++e) {
    const auto& arr = elementCells[kFirstElementArray + e];
    v.elements[e] = arr.count ? arr[node] : Color3f(0.0f);
  }
  v.select = selectCells.count ? &selectCells[node] : nullptr;
  return true;
}

Color& Cache::lookup(Color& out, VolumeShader* shader, const LumoUtils::Vector& p,
                     Illuminator& illuminator) {
  out = Color(0.0f);
  IlluminatorLumo* il = dynamic_cast<IlluminatorLumo*>(&illuminator);
  if (!il || !shader) return out;
  // Nodes made for another grid (or never made) would be indexed out of bounds.
  if (cells.count == 0 || gridSize[0] != shader->gridSize[0] ||
      gridSize[1] != shader->gridSize[1] || gridSize[2] != shader->gridSize[2])
    return out;

  float frac[3], comp[3];
  int32_t cell[3];
  int edges = 0;
  const int64_t base = shader->getCellAndWeights(p, frac, comp, cell, edges);
  // Nodes are lit with grey albedo a and scaled back by k: subred 0.75 gives a = 0.25 and k = 4.
  // The lower bound 0.001 keeps k at 1000 or less when subred reaches 1.
  const float a = std::min(std::max(1.0f - shader->renderParams.subred, 0.001f), 1.0f);
  const float k = 1.0f / a;

  // Just this one bit is remembered, so restoring it leaves the other flags as they are by then.
  const int oldDirect = il->rayKindFlags & Illuminator::kRayDirectLight;
  il->rayKindFlags |= Illuminator::kRayDirectLight;
  auto restoreDirect = [&] {
    il->rayKindFlags = (il->rayKindFlags & ~Illuminator::kRayDirectLight) | oldDirect;
  };
  Color3f sums[kKeptElements] = {Color3f(0.0f), Color3f(0.0f), Color3f(0.0f), Color3f(0.0f)};
  il->cacheSelect.mask = 0;
  useAllocator(il->cacheSelect, threadAllocator(*il));
  // Stays 0 until the blend is complete, so a fallback return leaves the select values marked
  // invalid.
  il->cacheSelectValid = 0;

  const int64_t sx = gridSize[0], sxy = int64_t(gridSize[0]) * gridSize[1];
  Color sum(0.0f);
  for (int corner = 0; corner < 8; ++corner) {
    // A bit set in edges drops the corners one step further along that axis; edges = 1 leaves
    // corners 0, 2, 4 and 6.
    if (corner & edges) continue;
    // Corner bits 0, 1 and 2 step along x, y and z. In a grid 4 wide and 3 high, corner 5 is base
    // + 1 + 12.
    const int64_t node = base + ((corner & 1) ? 1 : 0) + ((corner & 2) ? sx : 0) +
                         ((corner & 4) ? sxy : 0);
    const float w = ((corner & 1) ? frac[0] : comp[0]) * ((corner & 2) ? frac[1] : comp[1]) *
                    ((corner & 4) ? frac[2] : comp[2]);
    NodeValue v;
    if (!nodeLight(v, shader, node, a, k, *il)) {
      // One rejected node discards the whole blend. The direct-light flag is restored first, so
      // the point itself is lit with full albedo under the caller's flags.
      v.local.release();
      restoreDirect();
      return il->illuminate(out, p, Color(1.0f), nullptr, nullptr);
    }
    sum = Color(sum.r + w * v.light.r, sum.g + w * v.light.g, sum.b + w * v.light.b);
    for (int e = 0; e < kKeptElements; ++e)
      if (il->elementFlags & (0x10 << e)) sums[e] += v.elements[e] * w;
    if (v.select && v.select->colors) {
      for (uint64_t m = v.select->mask & il->cacheSelect.enabled; m; m &= m - 1) {
        const int i = __builtin_ctzll(m);
        il->cacheSelect.add(i, v.select->colors[i] * w);
      }
    }
    // Comes after the select values are summed, since v.select may point at this very record.
    v.local.release();
  }
  // The blended sums replace what the accumulators held, so the caller finds values for p instead
  // of those of single nodes.
  for (int e = 0; e < kKeptElements; ++e) {
    const Color3f& s = sums[e];
    il->elements[kFirstElementArray + e] = LumoUtils::AColor(s.r, s.g, s.b, s.a);
  }
  restoreDirect();
  il->cacheSelectValid = 1;
  out = sum;
  return out;
}
