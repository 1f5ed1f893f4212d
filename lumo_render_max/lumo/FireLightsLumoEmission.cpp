// FireLightsLumo::sampleEmission: one caustic photon from a light picked by its power, leaving
// its sphere in a uniform direction at a time drawn from the sequence's time-sampling shape.
#include <cmath>
#include <lumo/LumoContext.h>
#include <lumo/SequenceData.h>

#include "lumo/FireLightsLumo.h"

// Sends out one caustic photon per call: a random number picks a light from the cumulative table,
// and further draws place the photon on that light's sphere, aim it and time it. The picked index
// serves both the probability table and the light list, so the table must be rebuilt whenever the
// lights are reordered. Dividing the photon's power by the pick probability keeps the average
// emission right however the lights are weighted.
int FireLightsLumo::pickLight(float u0) const {
  int lo = 0;
  int hi = lightProbs.count - 1;
  if (hi > 0) {
    for (;;) {
      const int mid = (lo + hi) / 2;
      if (u0 > lightProbs.items[mid].cumulative) {
        // The search returns the first entry whose cumulative value is at least u0. With 0.2, 0.5,
        // 1.0 and u0 = 0.6, mid = 1 is too small, lo becomes 1, and hi = 2 is returned. An empty
        // table returns -1, so callers must rule it out.
        lo = mid;
        if (hi == mid + 1) break;
      } else {
        hi = mid;
        if (mid == lo) break;
      }
    }
  }
  return hi;
}

double photonTime(float u3, float k) {
  if (k >= 0.999999f) return u3;
  const double dk = k;
  const double u = u3;
  // The time density rises over the first 1 - k, stays flat, then falls over the last 1 - k; a is
  // the share of draws in each ramp. For k = 0.75, a is 1/6, and u = 1/6 gives time 0.25, where
  // the flat part starts.
  const double a = (0.5 / dk) * (1.0 - dk);
  if (u <= a) return std::sqrt(2.0 * u * (1.0 - dk) * dk);
  if (u >= 1.0 - a) return 1.0 - std::sqrt(2.0 * (1.0 - u) * (1.0 - dk) * dk);
  return ((1.0 - 2.0 * (1.0 - dk)) * (u - a)) / (1.0 - 2.0 * a) + (1.0 - dk);
}

void FireLightsLumo::sampleEmission(LumoUtils::LumoContext& context, float energy) {
  if (!isActive(context) || lights.count <= 0) return;
  // A table that could not be built does not match the lights: no photon.
  if (lightProbs.count != lights.count) return;
  LumoUtils::SequenceData* sequence = context.sequence;
  if (!sequence || !sequence->random) return;
  LumoUtils::RandomGenerator& random = *sequence->random;
  const float e = energy * photonMult;
  const float u0 = random.getRandom();
  const float u1 = random.getRandom();
  const float u2 = random.getRandom();
  // The time draw is taken only with time sampling on, so the later draws move up by one place in
  // the sequence without it.
  const float u3 = sequence->timeSampling ? random.getRandom() : 0.0f;
  const float u4 = random.getRandom();
  const float u5 = random.getRandom();

  const int index = pickLight(u0);
  const FireLightProps& light = lights.items[index];
  const float p = lightProbs.items[index].probability;

  double time = 0.0;
  if (sequence->timeSampling) {
    float k = 1.0f;
    if (PluginInterface* iface = sequence->getInterface(0x77CFB2B2))
      k = static_cast<LumoUtils::TimeSamplingShape*>(iface)->shape;
    time = photonTime(u3, k);
  }

  const float z = 1.0f - 2.0f * u5;
  const float s = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
  const float phi = 6.2831855f * u4;
  const LumoUtils::Vector origin{light.position.x + light.radius * s * std::cos(phi),
                                 light.position.y + light.radius * s * std::sin(phi),
                                 light.position.z + light.radius * z};
  // The direction covers the whole sphere independently of the start point, so a photon may first
  // cross its own light.
  const float dz = 1.0f - 2.0f * u1;
  const float ds = std::sqrt(std::fmax(0.0f, 1.0f - dz * dz));
  const float dphi = 6.2831855f * u2;
  const LumoUtils::Vector direction{ds * std::cos(dphi), ds * std::sin(dphi), dz};

  context.setupRay(origin, direction, time, 0.0f, 1e18f, LumoUtils::simd::Color3f(1, 1, 1, 1));
  context.light = getOwnerObject();
  // All lights black: every probability is 0 and so is the power.
  const float r2 = light.radius * light.radius;
  // A rarely picked light carries more power per photon: with c = 1, radius 2, e = 1 and p = 0.25
  // the result is 1 * 4 * 2 / 0.25 = 32.
  auto power = [&](float c) { return p > 0.0f ? c * r2 * 2.0f * e / p : 0.0f; };
  context.photonColor =
      LumoUtils::simd::Color3f(power(light.colour.r), power(light.colour.g), power(light.colour.b), 0.0f);
  if (context.rayFlags & (uint64_t(1) << 26)) {
    context.photonScale = 1.0f;
    context.photonBias = 0.5f;
    context.photonFilter = LumoUtils::simd::Color3f(0.0f);
  }
}
