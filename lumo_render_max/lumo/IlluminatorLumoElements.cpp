// The renderer illuminator's render elements: which ones a sample collects (beginShade), how
// they and the light-select values land in the context's results (endShade), the normal in the
// camera frame, and the elements of a particle sample (setSampleElements).
#include <cmath>

#include <lumo/InterfaceIds.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/RenderElements.h>
#include <lumo/VectorMath.h>

#include "IlluminatorLumo.h"
#include "ShadeResult.h"
#include "volume/ScreenVelocity.h"

namespace {

using LumoUtils::AColor;
using LumoUtils::Vector;

const AColor kBlack(0.0f);

LumoUtils::Color rgb(const AColor& c) { return LumoUtils::Color(c.r, c.g, c.b); }
AColor scaled(const AColor& c, float f) { return AColor(c.r * f, c.g * f, c.b * f, c.a * f); }

// A context without a core gives null, and dynamic_cast also gives null for a null or unrelated
// object, so beginShade needs one null test for all these cases.
const LumoUtils::RenderElementList* elementList(const LumoUtils::LumoContext& context) {
  if (!context.core) return nullptr;
  return dynamic_cast<const LumoUtils::RenderElementList*>(
      context.core->newInterface(LumoUtils::kIdRenderElementList));
}

// a / |a|, or a itself when its length is too small beside its largest component.
Vector normalizeGuarded(const Vector& a) {
  const float m = std::fmax(std::fabs(a.x), std::fmax(std::fabs(a.y), std::fabs(a.z)));
  const float l = LumoUtils::length(a);
  // The strict comparison fails for a zero vector (0 < 0) and for NaN, so such input comes back
  // unchanged and is never divided by its length.
  if (!(m < 1e18f * l)) return a;
  return a * (1.0f / l);
}

// Scalar triple product: swapping two arguments flips its sign, so the argument order in
// transformNormalToView matters.
float det(const Vector& a, const Vector& b, const Vector& c) {
  return LumoUtils::dot(a, LumoUtils::cross(b, c));
}

// a / c, 0 where the quotient would exceed 1e18 times |c|.
float guardedQuotient(float a, float c) {
  // A zero divisor fails the strict comparison even when a is 0 too, so 1/0 and 0/0 both give 0
  // without a division.
  return std::fabs(a) < 1e18f * std::fabs(c) ? a / c : 0.0f;
}

}  // namespace

void VolumeShaderLumo::IlluminatorLumo::beginShade() {
  if (!context) return;
  // This bit and the light-select bit are set ahead of the depth test, so rays with traceDepth
  // above 0 collect them too. The method adds bits to elementFlags and clears none.
  if (shader && !(shader->flags & (VolumeFlag::kNotGeometry | VolumeFlag::kLightCache))) {
    elementFlags |= kElementShader;
    elements[8] = kBlack;
  }
  const LumoUtils::RenderElementList* list = elementList(*context);
  const bool lightSelect = context->core && context->core->lightSelectOn();
  if (lightSelect && list && list->findRenderElementByType(108)) {
    elementFlags |= kElementSelect;
    elements[9] = kBlack;
  }
  if (context->traceDepth > 0 || !list) return;

  for (AColor& e : elements) e = kBlack;
  marchNormal = sampleDepth = sampleTag = kBlack;
  for (int i = 0; i < kElementOutputs; ++i) {
    const int bit = 1 << i;
    if (bit == kElementReflect && (context->rayFlags & LumoUtils::kRayShadow)) continue;
    if (list->findRenderElementByType(kElementChannelIds[i])) elementFlags |= bit;
  }
  const bool pass2 = (context->rayFlags & LumoUtils::kRayCamera) && context->passValue == 2;
  if (!pass2) return;
  const bool notGeometry = shader && (shader->flags & VolumeFlag::kNotGeometry);
  // The normal bit can be set for a geometry volume while normalChannel is -1, which is why
  // writeShadeResults tests the channel index again.
  if (context->giDepth == 0 && (!notGeometry || normalChannel >= 0)) elementFlags |= kElementNormal;
  if (depthChannel >= 0) elementFlags |= kElementDepth;
  if (shaderChannel >= 0) elementFlags |= kElementTag;
}

void VolumeShaderLumo::IlluminatorLumo::writeShadeResults(LumoUtils::LumoContext& c) {
  const LumoUtils::simd::Color3f& F = c.lightSelectFilter;
  // Own values are stored unfiltered and take the context's filter here, on their way into its
  // light select. Channels whose mask bit is clear hold no value and are skipped.
  if (ownSelect.colors) {
    for (int i = 0; i < LumoUtils::LightingResult::kChannels; ++i)
      if (ownSelect.mask >> i & 1) c.lightSelect.add(i, ownSelect.colors[i] * F);
  }
  const bool lightSelect = c.core && c.core->lightSelectOn();
  if (lightSelect && (elementFlags & kElementSelect))
    distributeLightSelect(c, 2, elements[9], kBlack, kBlack);

  ShadeResult* S = c.channels;
  if (!S) return;
  // Stops one short of the last accumulator: the reflect element (index 11) goes to channels2
  // below, not to channels.
  for (int i = 0; i < kElementOutputs - 1; ++i) {
    const int bit = 1 << i;
    if (!(elementFlags & bit)) continue;
    // While light select is on, the lit-minus-GI element (bit 0x1) and the GI element (bit 0x40)
    // are left out of the render channels.
    if (lightSelect && (bit == 0x1 || bit == 0x40)) continue;
    const LumoUtils::Color value = rgb(elements[i]);
    S->setChannelById(kElementChannelIds[i], &value);
  }
  ShadeResult* S2 = c.channels2;
  if (!S2) return;
  if (elementFlags & kElementReflect) {
    const LumoUtils::Color value = rgb(elements[11]);
    S2->setChannelById(kElementChannelIds[11], &value);
  }
  if ((elementFlags & kElementDepth) && depthChannel >= 0) {
    // The extra 0.00001 keeps the divisor above zero at a full ray weight of 1. With rayWeight.g
    // 0.5 and an accumulated depth of 5, w is 0.50001 and the stored depth about -9.9998.
    const float w = 1.00001f - rayWeight.g;
    const float pair[2] = {-sampleDepth.r / w, w};
    S2->setChannel(depthChannel, pair);
  }
  if ((elementFlags & kElementNormal) && normalChannel >= 0) {
    const Vector n(marchNormal.r, marchNormal.g, marchNormal.b);
    // An accumulated normal shorter than 0.001 has no usable direction, so (0, 0, 1) is stored in
    // its place.
    const Vector v = LumoUtils::dot(n, n) >= 1e-6f ? transformNormalToView(n, c) : Vector(0, 0, 1);
    S2->setChannel(normalChannel, &v);
  }
  if ((elementFlags & kElementTag) && shaderChannel >= 0) S2->setChannel(shaderChannel, &sampleTag);
}

LumoUtils::Vector VolumeShaderLumo::IlluminatorLumo::transformNormalToView(
    const LumoUtils::Vector& normal, const LumoUtils::LumoContext& context) {
  const Vector a = normalizeGuarded(context.cameraRight[0] + context.cameraRight[1]);
  const Vector b = normalizeGuarded(context.cameraUp[0] + context.cameraUp[1]);
  const Vector& v = context.viewDirection;
  const Vector n = -normal;
  // Cramer's rule without its division by det(a, b, v): normalizing removes that divisor's size
  // but not its sign, hence the negated normal. With a = (1,0,0), b = (0,1,0), v = (0,0,-1), the
  // normal (1,0,0) gives (1,0,0).
  return normalizeGuarded(Vector(det(n, b, v), det(a, n, v), det(a, b, n)));
}

void VolumeShaderLumo::setSampleElements(const RayMarchContext& record,
                                         IlluminatorLumo& illuminator,
                                         const LumoUtils::AColor& colour, float factor,
                                         const LumoUtils::AColor& light,
                                         const LumoUtils::AColor& tag) {
  AColor* e = illuminator.elements;
  const float f = factor;
  AColor& irradiance = e[7];
  AColor& gi = e[6];
  if ((flags & VolumeFlag::kLightCache) &&
      !(illuminator.rayKindFlags & IlluminatorLumo::kRayDirectLight)) {
    irradiance = kBlack;
    gi = kBlack;
  } else {
    // Scaled in place, so a second call for the same lighting result would apply the factor twice.
    irradiance = scaled(irradiance, f);
  }
  e[8] = scaled(colour, f);
  const AColor lit = scaled(light, f);
  const int ef = illuminator.elementFlags;
  if (ef & 0x1) e[0] = AColor(lit.r - gi.r, lit.g - gi.g, lit.b - gi.b, lit.a - gi.a);
  if (ef & 0x2) e[1] = lit;
  if (ef & (0x4 | 0x8)) {
    // lit already carries the factor and colour does not, so q carries it as the scaled irradiance
    // does, and the two can be subtracted. Light 0.6, factor 0.5, colour 0.6 and irradiance 0.4
    // give q = 0.5 and e[2] = 0.5 - 0.2 = 0.3.
    const AColor q(guardedQuotient(lit.r, colour.r), guardedQuotient(lit.g, colour.g),
                   guardedQuotient(lit.b, colour.b), guardedQuotient(lit.a, colour.a));
    e[3] = q;
    e[2] = AColor(q.r - irradiance.r, q.g - irradiance.g, q.b - irradiance.b, q.a - irradiance.a);
  }
  illuminator.sampleTag = (flags & VolumeFlag::kNotGeometry) ? scaled(tag, factor) : tag;
  const Vector& v = record.velocity;
  if ((flags & VolumeFlag::kNotGeometry) && LumoUtils::length(v) > 1e-7f &&
      (record.flags & RayMarchContext::kVelocity)) {
    float screen[2];
    computeScreenVelocity(screen, record, illuminator, v);
    e[10] = AColor(f * screen[0], f * screen[1], 0.0f, 0.0f);
  } else {
    // Cleared so that the velocity of an earlier sample does not stay in the element.
    e[10] = kBlack;
  }
}
