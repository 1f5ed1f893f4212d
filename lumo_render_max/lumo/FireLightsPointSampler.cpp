// FireLightsLumo::PointSampler: gathering the candidate lights of a shade point and picking one.
#include "lumo/FireLightsPointSampler.h"

#include <cmath>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/SequenceData.h>

// Turns the fire's lights into a weighted list for one shade point and picks one entry in
// proportion to its estimated light. Whole packs are rejected first by their box corners, then the
// lights of the remaining packs are tested and added with a running total. The pick searches those
// totals, so gathering must come first, with the position, owner and decay already set. Falloff is
// held at 1 inside a light's radius, which the pack test relies on.
float lightFalloff(int32_t decay, float radius, float d2, float d) {
  // A point at the centre gets the full light.
  if (decay == 2) return d2 > 0.0f ? std::fmin(radius * radius / d2, 1.0f) : 1.0f;
  // For radius 2 and distance 8, decay 1 gives 2 / 8 = 0.25, while decay 2 gives 4 / 64 = 0.0625.
  // Other modes give no falloff.
  if (decay == 1) return d > 0.0f ? std::fmin(radius / d, 1.0f) : 1.0f;
  return 1.0f;
}

bool shadowsSwitch(const LumoUtils::LumoContext& context) {
  return !context.core || context.core->settings.shadows;
}

float cutoffScale(const LumoUtils::LumoContext& context) {
  return context.sequence ? context.sequence->cutoffScale : 1.0f;
}

namespace {

bool outsideBox(const FireLightPack& pack, const float p[3]) {
  for (int a = 0; a < 3; ++a)
    if (p[a] < pack.corners[0][a] || p[a] > pack.corners[7][a]) return true;
  return false;
}

// Whether the corner tests rule the pack out at p.
bool culled(const FireLightPack& pack, const float p[3], const LumoUtils::Vector& n, bool surface, float h,
            int32_t decay) {
  // A pack goes only when all eight corners fail the same test; a single passing corner keeps it.
  int behind = 0;
  int weak = 0;
  for (const auto& corner : pack.corners) {
    const float v[3] = {corner[0] - p[0], corner[1] - p[1], corner[2] - p[2]};
    const float d2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (v[0] * n.x + v[1] * n.y + v[2] * n.z < 1e-6f) ++behind;
    if (decay == 2 && h > pack.maxRadius * pack.maxRadius / d2) ++weak;
    if (decay == 1 && h > pack.maxRadius / std::sqrt(d2)) ++weak;
  }
  if (surface && behind == 8) return true;
  // Falloff never exceeds 1, so a needed falloff above 1 cannot be reached in any decay mode.
  if (h > 1.0f) return true;
  return weak == 8;
}

}  // namespace

void FireLightsLumo::PointSampler::gatherLights(const LumoUtils::LumoContext& context) {
  candidates.count = 0;
  total = 0.0;
  if (!owner) return;
  const FireLightsLumo& light = *owner;
  // Room for all lights is requested up front; a refusal leaves an empty list, for which
  // pickCandidate returns null.
  if (!candidates.reserveExact(light.lights.count)) return;
  // Only surface points have a side facing away from light; points in a volume take light from
  // every direction.
  const bool surface = context.currentObject == nullptr;
  const float mult = owner->multiplierAt(context);
  const float scale = cutoffScale(context);
  const LumoUtils::Vector& n = context.geometricNormal;
  const float p[3] = {position.x, position.y, position.z};
  for (int k = 0; k < light.packs.count; ++k) {
    const FireLightPack& pack = light.packs.items[k];
    if (pack.last < pack.first) continue;
    if (outsideBox(pack, p)) {
      // h is the falloff the pack's brightest light needs to reach the cutoff. With cutoff 0.01,
      // intensity 0.5 and both factors 1, h is 0.02, so under decay 2 and radius 1 a corner is
      // weak beyond a squared distance of 50.
      const float h = light.cutoff / (scale * pack.maxIntensity * mult);
      if (culled(pack, p, n, surface, h, decay)) continue;
    }
    for (int i = pack.first; i <= pack.last && i < light.lights.count; ++i) {
      const FireLightProps& l = light.lights.items[i];
      const float t[3] = {l.position.x - p[0], l.position.y - p[1], l.position.z - p[2]};
      if (surface && t[0] * n.x + t[1] * n.y + t[2] * n.z < 1e-6f) continue;
      const float d2 = t[0] * t[0] + t[1] * t[1] + t[2] * t[2];
      const float d = std::sqrt(d2);
      LightCandidate c{};
      c.light = &l;
      if (d > 0.0f) {
        c.direction[0] = t[0] / d;
        c.direction[1] = t[1] / d;
        c.direction[2] = t[2] / d;
      } else {
        // A volume point on the light's centre.
        c.direction[2] = 1.0f;
      }
      c.distance = d;
      c.weight = lightFalloff(decay, l.radius, d2, d) * mult;
      c.estimate = meanIntensity(l) * c.weight;
      // Estimates 3, 1, 4 give cumulative values 3, 4, 8. In pickCandidate u = 0.45 becomes x =
      // 3.6, which falls in the second entry.
      c.cumulative = float(total + double(c.estimate));
      if (!candidates.append(c)) {
        candidates.count = 0;
        total = 0.0;
        return;
      }
      total += double(c.estimate);
    }
  }
}

LightCandidate* FireLightsLumo::PointSampler::pickCandidate(float u) {
  const int count = candidates.count;
  if (count <= 0 || total < 1e-10) return nullptr;
  LightCandidate* items = candidates.items;
  if (count == 1) return items;
  // Rounding x to float as the cumulative values were makes u = 1 land exactly on the last entry.
  const float x = float(double(u) * total);
  int lo = 0;
  int hi = count - 1;
  for (;;) {
    const int mid = (lo + hi) / 2;
    if (x > items[mid].cumulative) {
      if (hi == mid + 1) return items + hi;
      lo = mid;
    } else {
      if (lo == mid) return items + mid;
      hi = mid;
    }
  }
}
