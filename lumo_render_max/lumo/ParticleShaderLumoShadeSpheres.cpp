// The sphere-mode shading of one ray segment: the next sphere surface, blended from the one or
// two spheres that meet there, tested against the liquid, lit from the spheres' light caches
// and carried on by reflection and refraction through the illuminator.
#include <lumo/VectorMath.h>

#include "IlluminatorLumo.h"
#include "ParticleShaderLumo.h"
#include "volume/Illuminator.h"

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Vector;

namespace {

// Finds the next sphere surface on the ray and turns it into colour, opacity and ray weight in the
// march record. The hit search comes first, then the blend weights, the liquid test and the
// Fresnel terms, because each later step reads what the earlier ones left. Light gathered from the
// caches then goes to the reflection step together with its samples. A result of 0 means nothing
// was shaded at this point, and 1 ends the work on this hit.
Color scaled(const Color& c, float f) { return Color(c.r * f, c.g * f, c.b * f); }

// The sphere is opaque to this ray.
int opaque(RayMarchContext& record) {
  record.opacity = AColor(1.0f);
  return 1;
}

}  // namespace

int ParticleShaderLumo::shadeSpheres(VolumeShader* shader, RayMarchContext& record,
                                     Illuminator& illum, float time, bool firstStep, bool saved,
                                     Color* out) {
  // -1 marks an empty slot; the velocity choice and the lighting loop below both test for it.
  int32_t hits[2] = {-1, -1};
  Vector hitPos(0.0f, 0.0f, 0.0f), normal(0.0f, 0.0f, 0.0f);
  if (findNextHit(record, illum, shader->renderParams, time, firstStep, saved, record.rayWeight,
                   hits, hitPos, normal))
    return 0;

  Color c = particleColour(shader, hitPos);
  if (out) *out = c;

  const bool shading = (record.flags & RayMarchContext::kShading) != 0;
  // The colour has already gone to out, so this case can end before the weights and the liquid are
  // worked out.
  if (!shading && (shader->flags2 & 0x8) && mode == 2) return opaque(record);

  record.insideSphere = hits[1];
  float weights[2] = {0.0f, 0.0f};
  getHitWeights(hits, weights);

  // The hit search takes its time from the ray's random value under 0x10; the liquid is
  // tested at that same time.
  const float hitTime = (ParticleShaderCommon::flags & 0x10) ? record.threshold : time;
  // The liquid test gets these starting values, and what they hold afterwards steers the rest: ior
  // and exitFlag the Fresnel terms, caustics the kind of lighting, depth the bounce limit and the
  // highlight.
  float ior = ri;
  int exitFlag = 0, caustics = 0, depth = 0;
  float rendererWeight = 0.0f;
  if (testHitAgainstLiquid(instanceShadeData, record, illum, hits, weights, hitPos, hitTime,
                           firstStep ? 1 : 0, ior, exitFlag, caustics, depth, rendererWeight))
    return 1;

  const bool through = caustics != 0 && !(shader->flags2 & 0x8);
  // Must precede the Fresnel call, which reads exitFlag, as do the age scaling and the reflection
  // step.
  if (through) exitFlag = 0;

  if (illum.elementFlags & 0x400) {
    // The second sphere wins when there are two. Velocities count only if there is one per sphere;
    // otherwise the velocity is zero, and the flag is set all the same.
    const int k = hits[1] != -1 ? hits[1] : hits[0];
    record.velocity = (k >= 0 && velocities.count == spheres.count && k < velocities.count)
                          ? velocities.items[k]
                          : Vector(0.0f, 0.0f, 0.0f);
    record.flags |= RayMarchContext::kVelocity;
  }

  const Vector d = record.direction.xyz();
  const float cosine = LumoUtils::dot(normal, d);
  uint8_t refracted = 0;
  float F = 0.0f, cosT = 0.0f, sin2T = 0.0f;
  fresnelDielectric(record, cosine, ior, uint8_t(exitFlag), refracted, F, cosT, sin2T);

  if (saved) {
    // The share of the ray that is not reflected: F 0.2 at ray weight 0.5 leaves 0.4. The bounce
    // test lets depth equal bounces, so with 3 bounces depth 3 passes and depth 4 does not.
    const float w = (1.0f - F) * record.rayWeight;
    if (refracted && bounces > depth - 1 && w > 0.0f && w * rendererWeight > minw)
      return opaque(record);
    return 1;
  }
  if (!shading) return 1;

  int rayCaustics = 0, reflectOrRefract = 0;
  illum.getRayKind(rayCaustics, reflectOrRefract);
  // This copy predates the lighting loop, which forces the direct-light bit on in the illuminator,
  // so later tests of kinds still see the ray as it arrived.
  const int kinds = illum.rayKindFlags;
  const bool stochastic = !(record.flags & RayMarchContext::kNoLighting) &&
                          (shader->flags & VolumeFlag::kStochasticBounces) &&
                          ((kinds & Illuminator::kRayIndirect) ||
                           (shader->flags & VolumeFlag::kStochasticPrimary));
  illum.setShader(shader);

  if (stochastic) {
    // One threshold decides at which sphere the ray stops. With F 0.25 at each sphere and
    // threshold 0.5, the weight falls from 1 to 0.75 and 0.5625, which both pass; the third sphere
    // would leave 0.42, so the ray stops there and keeps weight 0.5625.
    const float w = (1.0f - F) * record.rayWeight;
    if (w > record.threshold) {
      record.rayWeight = w;
      return 0;
    }
    record.flags |= RayMarchContext::kDone;
    // An indirect ray that stops here takes one direct call to the illuminator and skips the light
    // caches and the reflection; the emission's alpha is kept.
    if (kinds & Illuminator::kRayIndirect) {
      Color lit;
      illum.illuminate(lit, hitPos, c, nullptr, nullptr);
      record.emission = AColor(lit.r, lit.g, lit.b, record.emission.a);
      return opaque(record);
    }
  }

  Color accum(0.0f, 0.0f, 0.0f);
  const bool highlight = depth == 0 && double(hlwidth) > 0.0001 && double(hlmult) > 1e-6 &&
                         caustics == 0;
  VolumeShader::LightSampleArray samples;
  samples.growDiv = 4;
  const bool noscatter = shader->renderParams.noscatter != 0;
  const float difmul = shader->renderParams.difmul;
  // A reflectance of 0 (ri 1) lights with c itself: the factor F and the division by it cancel.
  const bool byF = F != 0.0f;
  if (caustics == 0) {
    const bool plain = (kinds & Illuminator::kRaySeesVolumesNoGI) ||
                       ((shader->flags & VolumeFlag::kLightCache) &&
                        !(kinds & Illuminator::kRayDirectLight));
    Color c1 = c;
    if (!plain) {
      // F goes into the colour before lighting and is divided out of the sum afterwards, so the
      // samples are taken with the reflected share. A red of 0.8 with F 0.25 goes in as 0.2. The
      // plain case skips both steps.
      if (byF) c1 = scaled(c1, F);
      if (noscatter) c1 = scaled(c1, difmul);
    }
    const bool tag = (illum.elementFlags & IlluminatorLumo::kElementTag) != 0;
    const bool withAges = ages.count == spheres.count;
    float ageSum = 0.0f;
    for (int i = 0; i < 2; ++i) {
      if (hits[i] == -1) continue;
      const int directLight = illum.rayKindFlags & Illuminator::kRayDirectLight;
      // The bit is forced on just for this call. Restoring it alone, not the whole word, keeps
      // other flag changes made during the call.
      illum.rayKindFlags |= Illuminator::kRayDirectLight;
      addCachedLighting(illum, hits[i], plain, shader->renderParams.subred, weights[i],
                        shader->renderParams.noscatter, difmul, c1, highlight, &samples, accum);
      // The loop skips only -1, so the index needs its own range check before the ages are read.
      if (tag && withAges && hits[i] >= 0 && hits[i] < ages.count)
        ageSum += weights[i] * ages.items[hits[i]];
      illum.rayKindFlags = (illum.rayKindFlags & ~Illuminator::kRayDirectLight) | directLight;
    }
    if (tag && exitFlag && !stochastic && byF) ageSum /= F;
    if (!plain && byF) accum = scaled(accum, 1.0f / F);
    if (!(kinds & Illuminator::kRayIndirect)) {
      // Another kind of illuminator gives null here and gets no sample elements.
      if (VolumeShaderLumo::IlluminatorLumo* lumo =
              dynamic_cast<VolumeShaderLumo::IlluminatorLumo*>(&illum)) {
        const Color ce = noscatter ? scaled(c, difmul) : c;
        setSampleElements(record, *lumo, AColor(ce.r, ce.g, ce.b, 1.0f), stochastic ? 1.0f : F,
                          AColor(accum.r, accum.g, accum.b, 1.0f), AColor(ageSum));
      }
    }
  } else if (shader->flags2 & 0x10) {
    illum.illuminate(accum, hitPos, Color(1.0f, 1.0f, 1.0f), nullptr, nullptr);
  }

  float weight = record.rayWeight;
  traceReflection(shader, record, illum, d, cosine, hitPos, normal, caustics, depth, through,
                  refracted != 0, exitFlag, accum, highlight, &samples, F, cosT, sin2T, weight);
  record.rayWeight = weight;

  if (stochastic) {
    // The choice to stop has already accounted for the reflectance, so the colour is divided by
    // the opacity and the hit becomes fully opaque: 0.2 at opacity 0.25 becomes 0.8. The pointers
    // step through r, g, b and a as four adjacent floats.
    float* colour = &record.emission.r;
    const float* o = &record.opacity.r;
    // A zero opacity (no reflectance) keeps the colour as traced.
    for (int k = 0; k < 4; ++k)
      if (o[k] != 0.0f) colour[k] /= o[k];
    if (record.opacity.g != 0.0f) {
      // The elements are scaled by the green opacity alone. The bit's position is the element's
      // index, so 0x20 selects element 5.
      const float s = 1.0f / record.opacity.g;
      static const int kScaled[3] = {0x20, 0x10, 0x400};
      for (int bit : kScaled)
        if (illum.elementFlags & bit) {
          AColor& e = illum.elements[__builtin_ctz(unsigned(bit))];
          e = AColor(e.r * s, e.g * s, e.b * s, e.a * s);
        }
    }
    record.opacity = AColor(1.0f);
  }
  return 1;
}
