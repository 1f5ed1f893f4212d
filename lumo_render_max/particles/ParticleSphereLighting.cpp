// Sphere-mode lighting: a sphere's light through its per-sphere light cache, the dielectric
// reflectance of a sphere surface and the reflected colour with highlights and environment.
#include <algorithm>
#include <cmath>

#include <lumo/VectorMath.h>

#include "ParticleRandom.h"
#include "ParticleShaderCommon.h"
#include "volume/Illuminator.h"

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Vector;
using Illuminator = VolumeShader::Illuminator;

namespace {

Color scaled(const Color& c, float f) { return Color(c.r * f, c.g * f, c.b * f); }
void addTo(Color& a, const Color& c, float f) {
  a = Color(a.r + c.r * f, a.g + c.g * f, a.b + c.b * f);
}

// Appends each sample with its colour x weight.
void appendSamples(VolumeShader::LightSampleArray& to, const VolumeShader::LightSampleArray& from,
                   float weight) {
  // Copies go in order until the first append that fails; those already added stay in the array.
  for (int i = 0; i < from.count; ++i) {
    VolumeShader::LightSample s = from.items[i];
    s.colour = scaled(s.colour, weight);
    if (!to.appendItem(s)) return;
  }
}

// Sums the transform's three basis vectors weighted by v and leaves out its offset, because a
// direction must not shift with the grid's position.
Vector rotate(const LumoUtils::Transform& t, const Vector& v) {
  return t.m.f[0] * v.x + t.m.f[1] * v.y + t.m.f[2] * v.z;
}

}  // namespace

// Looks up the sphere's stored light between acquire and release, computes it outside that pair on
// a miss, then stores it. Threads that miss together may each do the work. An index outside the
// array leaves accum as it was.
void ParticleShaderCommon::addCachedLighting(Illuminator& illum, int index, bool useCache,
                                             float subred, float weight, int noscatter,
                                             float difmul, const Color& surfaceColour,
                                             bool storeSamples,
                                             VolumeShader::LightSampleArray* samples,
                                             Color& accum) {
  if (index < 0 || index >= spheres.count) return;
  PRT& sphere = spheres.items[index];
  // Light is stored for one of two ray kinds, and an entry of the other kind counts as a miss.
  const int kind = (illum.rayKindFlags & Illuminator::kRaySeesVolumesNoGI) ? 2 : 1;
  const bool appendTo = storeSamples && samples;
  if (useCache) {
    bool cached = false;
    // A ray of zero weight adds nothing to accum, but on a miss it still goes on to fill the cache
    // for later rays.
    const bool zero = illum.isRayWeightZero();
    sphere.acquire();
    if (sphere.state.load(std::memory_order_relaxed) == kind) {
      cached = true;
      if (!zero) {
        addTo(accum, sphere.light, weight);
        if (appendTo) appendSamples(*samples, sphere.lightSamples, weight);
      }
    }
    sphere.release();
    if (cached) return;
  }

  // The surface colour is multiplied by h before lighting and the result divided by h after it.
  // With subred 0.25, h is 0.75 and the light comes back times 1.333. The floor of 0.001 keeps
  // that division finite when subred reaches 1.
  const float h = useCache ? std::min(std::max(1.0f - subred, 0.001f), 1.0f) : 1.0f;
  const int savedFlags = illum.rayKindFlags;
  const uint32_t savedSeed = illum.seed;
  illum.rayKindFlags |= Illuminator::kRayCacheFill | (useCache ? Illuminator::kRayCacheCell : 0);
  // The seed depends on the index alone, so a sphere draws the same random sequence whichever
  // thread or ray lights it first. The unsigned product wraps without undefined behaviour.
  const uint32_t t = idHash(uint32_t(index) * uint32_t(index));
  illum.seed = (lcg(t) & 0xFFFF0000u) | (t >> 16);

  VolumeShader::LightSampleArray list;
  list.growDiv = PRT::kSampleGrowth;
  Color lit;
  illum.illuminate(lit, sphere.position, scaled(surfaceColour, h), &list, nullptr);
  Color colour = scaled(lit, 1.0f / h);
  if (useCache && noscatter != 0) colour = scaled(colour, difmul);
  if (colour.r + colour.g + colour.b == 0.0f) {
    // Black light is tried once more from a point shifted by 0.001 on each axis. The list is
    // emptied first so that samples of the first attempt are not kept beside the new ones.
    list.setSize(0);
    const Vector p(sphere.position.x + 0.001f, sphere.position.y + 0.001f,
                   sphere.position.z + 0.001f);
    illum.illuminate(colour, p, surfaceColour, &list, nullptr);
  }
  // With seed and flags put back, the caller's random sequence continues as if no light had been
  // computed here.
  illum.seed = savedSeed;
  illum.rayKindFlags = savedFlags;

  if (useCache) {
    sphere.acquire();
    // Another thread may have stored this kind in the meantime, and its entry then stays. An entry
    // of the other kind is replaced.
    if (sphere.state.load(std::memory_order_relaxed) != kind) {
      sphere.lightSamples = list;
      sphere.light = colour;
      sphere.state.store(kind, std::memory_order_relaxed);
    }
    sphere.release();
  }
  if (!illum.isRayWeightZero()) {
    // This thread's own result is added, even where another thread's entry was kept in the cache.
    addTo(accum, colour, weight);
    if (appendTo) appendSamples(*samples, list, weight);
  }
}

// Averages the squared parallel and perpendicular Fresnel amplitudes. At normal incidence with ior
// 1.5, a and cosT are 1, both amplitudes are -0.2 and the reflectance is 0.04.
void ParticleShaderCommon::fresnelDielectric(RayMarchContext& record, float cosine, float ior,
                                             uint8_t flagIn, uint8_t& flagOut,
                                             float& reflectance, float& cosT, float& sin2T) {
  // cosine comes from a direction of any length, which invDirLength cancels. The clamp stops
  // rounding from pushing a above 1 and sin2T below 0.
  const float a = std::min(std::max(std::fabs(cosine) * record.invDirLength, 0.0f), 1.0f);
  sin2T = (1.0f - a * a) / (ior * ior);
  // Total reflection: a = 0.6 with ior 0.75 gives 0.64 / 0.5625 = 1.14. The negated test also
  // catches NaN. flagOut is not written on this path, so the caller must have set it.
  if (!(sin2T < 1.0f)) {
    reflectance = 1.0f;
    record.flags |= RayMarchContext::kDone;
    cosT = 0.0f;
    record.opacity = AColor(1.0f);
    return;
  }
  flagOut = flagIn;
  cosT = std::sqrt(1.0f - sin2T);
  const float rp = (cosT - a * ior) / (a * ior + cosT);
  const float rs = (a - cosT * ior) / (cosT * ior + a);
  reflectance = (rp * rp + rs * rs) * 0.5f;
  record.opacity = AColor(reflectance);
}

void ParticleShaderCommon::traceReflection(VolumeShader* volumeShader, RayMarchContext& record,
                                           Illuminator& illum, const Vector& direction,
                                           float cosine, const Vector& hitPos,
                                           const Vector& normal, int caustics, int depth,
                                           bool through, bool refracted, int exit,
                                           const Color& accum, bool highlights,
                                           const VolumeShader::LightSampleArray* samples,
                                           float reflectance, float cosT, float sin2T,
                                           float& weight) {
  const float R = reflectance, w = weight;
  // The mirror formula needs cosine to be the signed dot product of direction and a unit normal; a
  // flipped sign would bend the ray the wrong way.
  const Vector r = LumoUtils::normalize(direction - normal * (2.0f * cosine));
  // E is the share of the reflection taken from colour1, the rest coming from accum below. With w
  // = 0.5 and R = 0.2, E = 0.5 / 0.9 = 0.556 and wr = 0.0556.
  const float E = w >= 0.9999f ? 1.0f : w / (1.0f - (1.0f - w) * R);
  const float wr = E * R * w;

  uint8_t addEnvironment = 1, secondColour = 0;
  Color colour1(0.0f, 0.0f, 0.0f), colour2(0.0f, 0.0f, 0.0f);
  AColor rayWeight(w);
  const bool traced = illum.traceSecondaryRays(
      through, refracted, wr, cosine, hitPos, normal, direction, r, depth, bounces, minw, 0x20,
      0.0f, &record, liquidShader, liquidFrame, R, cosT, sin2T, rayWeight, addEnvironment,
      secondColour, colour1, colour2);
  // A ray that depth and weight allowed but that was not traced gets no environment either. Past
  // those limits the environment can stand in for the reflected ray.
  if (!traced && depth < bounces && wr > minw) addEnvironment = 0;
  weight = rayWeight.r;

  const float hw2 = hlwidth * hlwidth;
  if (highlights && samples && samples->count > 0 && hw2 > 0.0f) {
    const float g = float(samples->count);
    for (int i = 0; i < samples->count; ++i) {
      const VolumeShader::LightSample& s = samples->items[i];
      Vector l = s.direction;
      const float big = std::max(std::fabs(l.x), std::max(std::fabs(l.y), std::fabs(l.z)));
      const float len = LumoUtils::length(l);
      // A zero length fails this test, which avoids a division by zero; such a sample then gives m
      // = 0 and adds nothing.
      if (big < 1e18f * len) l = l * (1.0f / len);
      const float m = LumoUtils::dot(l, r);
      // Directions behind r must be left out, since m is squared and would give them a lobe too.
      // With hlwidth 0.5 the exponential is 1 at m = 1 and exp(-3), about 0.05, at m = 0.5.
      // Dividing by g averages over the samples.
      if (m > 0.0f) addTo(colour1, s.colour, std::exp((m * m - 1.0f) / hw2) * wr * hlmult / hw2 / g);
    }
  }

  if (addEnvironment && wr > 0.0f && !caustics) {
    if ((exit && depth != 0) || !(flags & 0x40)) {
      addTo(colour1, accum, wr);
    } else {
      Vector p = hitPos, d = r;
      if (liquidShader && liquidFrame) {
        LumoUtils::Transform toGrid;
        liquidShader->getWorldToGrid(0.0f, toGrid);
        p = LumoUtils::transformPoint(toGrid, p);
        d = rotate(toGrid, d);
      }
      const AColor env = volumeShader->SampleTexture(1, p, d);
      addTo(colour1, Color(env.r, env.g, env.b), wr);
    }
  }

  // colour1 was gathered with wr, which contains w, so w is divided out again and the emission
  // does not depend on it.
  Color result = w > 0.0f ? scaled(colour1, 1.0f / w) : Color(0.0f, 0.0f, 0.0f);
  // In the example above, colour1 counts for E * R = 0.111 and accum for 0.444 * 0.2 = 0.089,
  // together R = 0.2.
  if (E < 0.9999f) addTo(result, accum, (1.0f - E) * R);
  if (secondColour && w > 0.0f) addTo(result, colour2, 1.0f / w);
  record.emission = AColor(result.r, result.g, result.b, record.emission.a);
  // fresnelDielectric puts the reflectance in the opacity, so what goes on is the part not
  // reflected: nothing after total reflection.
  weight = weight * (1.0f - record.opacity.g);
}
