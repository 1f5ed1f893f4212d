// The fire gradient's interpolation and its tables.
#include "FireRamp.h"

#include <algorithm>
#include <cmath>

#include "sol_alloc.h"

namespace host {

namespace {
// Interpolates a sorted list of colour keys and samples that curve, along with a linear extinction
// ramp, into lookup tables. The make methods allocate a table and pass it to the fill methods,
// which evaluate one value per entry. Tables are snapshots: a later change to the keys, intensity
// or extinction reaches only tables built afterwards.
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::min(1.0f, std::max(0.0f, v)); }
}  // namespace

FireRamp::FireRamp() {
  setKeys({{0.0f, LumoUtils::Color(0, 0, 0)},
           {0.15f, LumoUtils::Color(0.3f, 0.02f, 0.0f)},
           {0.4f, LumoUtils::Color(1.0f, 0.25f, 0.02f)},
           {0.7f, LumoUtils::Color(1.0f, 0.65f, 0.15f)},
           {1.0f, LumoUtils::Color(1.0f, 0.95f, 0.75f)}});
}

void FireRamp::setKeys(std::vector<Key> keys) {
  // Stability matters for keys at one position: they keep the given order and form a hard step,
  // the first colour up to that position and the last one above it.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.position < b.position; });
  gradient = std::move(keys);
}

LumoUtils::Color FireRamp::colourAt(float v) const {
  if (gradient.empty()) return LumoUtils::Color(0, 0, 0);
  if (std::isnan(v)) v = 0;
  LumoUtils::Color c = gradient.front().colour;
  if (v >= gradient.back().position) {
    c = gradient.back().colour;
  } else if (v > gradient.front().position) {
    // The search needs no bound check because v is already known to lie below the last key. With
    // the default keys, 0.55 falls between 0.4 and 0.7, so w is 0.5 and green is 0.45 before
    // intensity.
    size_t i = 1;
    while (gradient[i].position < v) ++i;
    const Key& a = gradient[i - 1];
    const Key& b = gradient[i];
    const float span = b.position - a.position;
    const float w = span > 0 ? (v - a.position) / span : 1.0f;
    c = LumoUtils::Color(a.colour.r + (b.colour.r - a.colour.r) * w, a.colour.g + (b.colour.g - a.colour.g) * w,
                         a.colour.b + (b.colour.b - a.colour.b) * w);
  }
  return LumoUtils::Color(c.r * intensity, c.g * intensity, c.b * intensity);
}

float FireRamp::extinctionAt(float v) const { return -extinction * clamp01(v); }

void FireRamp::fillColours(LumoUtils::Color* out) const {
  // The last entry samples 7999/8000, so the colour at exactly 1 is not stored.
  for (int i = 0; i < kEntries; ++i) out[i] = colourAt(float(i) / float(kEntries));
}

void FireRamp::fillExtinction(float* out) const {
  for (int i = 0; i < kEntries; ++i) out[i] = extinctionAt(float(i) / float(kEntries));
}

LumoUtils::Color* FireRamp::makeColours() const {
  auto* t = static_cast<LumoUtils::Color*>(lumalloc(sizeof(LumoUtils::Color) * kEntries));
  if (t) fillColours(t);
  return t;
}

float* FireRamp::makeExtinction() const {
  auto* t = static_cast<float*>(lumalloc(sizeof(float) * kEntries));
  if (t) fillExtinction(t);
  return t;
}

}  // namespace host
