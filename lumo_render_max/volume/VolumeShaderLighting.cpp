// Lighting of shaded samples: the light cache or the renderer's lights, the lighting outputs,
// the self-illumination map lookup and the light cache factory.
#include <cmath>

#include <lumo/AColor.h>

#include "GridSamplers.h"
#include "ISolGridLightCache.h"
#include "Illuminator.h"
#include "RayMarchContext.h"
#include "SolAlloc.h"
#include "SolGridLightCacheBasic.h"
#include "VolumeShader.h"

// Turns the diffuse colour and opacity of one shaded sample into light, adding it to an
// accumulator and splitting it over the flagged output colours. computeLighting either looks the
// light up in the cache or asks the illuminator for it, and on the second path also adds the glow
// read by getSelfIllumination. Both paths share the output slots of the illuminator, some of which
// are scaled in place and so must already hold their values.
LumoUtils::Color& VolumeShader::getSelfIllumination(LumoUtils::Color& out,
                                                    const LumoUtils::Vector& p) {
  out = LumoUtils::Color(0.0f);
  if (!selfIllumMap.isPresent()) return out;
  const LumoUtils::Vector q(p.x / selfIllumMapFactor, p.y / selfIllumMapFactor,
                            p.z / selfIllumMapFactor);
  // Decided in float: the truncated cell lies in [0, size) exactly when -1 < q < size; NaN and
  // a factor of 0 land outside.
  const float qs[3] = {q.x, q.y, q.z};
  for (int i = 0; i < 3; ++i)
    if (!(qs[i] > -1.0f && qs[i] < float(selfIllumMapSize[i]))) return out;
  sampleColorQuadratic(&selfIllumMap, q, &out, 1, 1, 0, 0);
  return out;
}

// Yields null when newObject reports failure; computeLighting checks lightCache for null before
// using it.
VolumeShader::ISolGridLightCache* VolumeShader::createLightCache() {
  SolGridLightCacheBasic* cache = nullptr;
  return SOLUtils::newObject(cache) ? cache : nullptr;
}

namespace {

using LumoUtils::AColor;
using LumoUtils::Color;

void setRgb(AColor& out, const Color& c) {
  out.r = c.r;
  out.g = c.g;
  out.b = c.b;
}

void scaleRgb(AColor& out, float r, float g, float b) {
  out.r *= r;
  out.g *= g;
  out.b *= b;
}

// out[n] when output flag n is wanted, else null.
AColor* wanted(VolumeShader::Illuminator& illum, int flag) {
  return (illum.elementFlags & flag) ? illum.output(flag) : nullptr;
}

// o x c / d where that stays below 1e18 times d, else 0.
float divided(float o, float c, float d) {
  const float oc = o * c;
  // The strict comparison also sends d = 0 to the zero result, so no division by zero takes place.
  return std::fabs(oc) < std::fabs(d) * 1e18f ? oc / d : 0.0f;
}

}  // namespace

// Only r, g and b of acc are added to; its alpha is left alone.
void VolumeShader::computeLighting(VolumeShader* shader, bool useCache,
                                   const LumoUtils::Vector& p, Illuminator& illum,
                                   RayMarchContext& ctx, const LumoUtils::Color& d,
                                   LumoUtils::AColor& acc) {
  const AColor& o = ctx.opacity;
  if (useCache) {
    setRgb(illum.diffuseGiven, d);
    Color l(0.0f);
    // Without a cache l stays black, and outputs 1, 2, 4 and 8 are still written, as zero.
    if (shader->lightCache) shader->lightCache->lookup(l, shader, p, illum);
    const Color c(d.r * l.r, d.g * l.g, d.b * l.b);
    const Color ol(o.r * l.r, o.g * l.g, o.b * l.b);
    if (AColor* out = wanted(illum, 4)) setRgb(*out, ol);
    if (AColor* out = wanted(illum, 8)) setRgb(*out, ol);
    if (AColor* out = wanted(illum, 1)) setRgb(*out, c);
    if (AColor* out = wanted(illum, 2)) setRgb(*out, c);
    // These four are multiplied where they stand, so a second call without refilling them would
    // apply the factors twice.
    if (AColor* out = wanted(illum, 0x10)) scaleRgb(*out, d.r, d.g, d.b);
    if (AColor* out = wanted(illum, 0x20)) scaleRgb(*out, o.r, o.g, o.b);
    if (AColor* out = wanted(illum, 0x40)) scaleRgb(*out, d.r, d.g, d.b);
    if (AColor* out = wanted(illum, 0x80)) scaleRgb(*out, o.r, o.g, o.b);
    acc.r += c.r;
    acc.g += c.g;
    acc.b += c.b;
    return;
  }

  Color c(0.0f);
  illum.illuminate(c, p, d, nullptr, nullptr);
  if (shader->renderParams.selfIllumLookup && shader->selfIllumMap.isPresent()) {
    Color glow;
    shader->getSelfIllumination(glow, p);
    // The glow is tinted by d before joining c, so outputs 1, 2, 4 and 8 computed below include
    // it.
    c = Color(c.r + d.r * glow.r, c.g + d.g * glow.g, c.b + d.b * glow.b);
  }
  acc.r += c.r;
  acc.g += c.g;
  acc.b += c.b;
  AColor& out80 = *illum.output(0x80);
  // Must come before output 4 is formed, which subtracts this slot from a value that already
  // carries the opacity.
  scaleRgb(out80, o.r, o.g, o.b);
  if (AColor* out = wanted(illum, 1)) {
    const AColor& out40 = *illum.output(0x40);
    setRgb(*out, Color(c.r - out40.r, c.g - out40.g, c.b - out40.b));
  }
  if (AColor* out = wanted(illum, 2)) setRgb(*out, c);
  if (illum.elementFlags & (4 | 8)) {
    // Dividing by d takes the diffuse colour back out of c. With o = 0.5, c = 0.8 and d = 0.4 the
    // result is 1, the same as o x l on the cache path for a light of 2.
    const Color e8(divided(o.r, c.r, d.r), divided(o.g, c.g, d.g), divided(o.b, c.b, d.b));
    if (AColor* out = wanted(illum, 8)) setRgb(*out, e8);
    if (AColor* out = wanted(illum, 4))
      setRgb(*out, Color(e8.r - out80.r, e8.g - out80.g, e8.b - out80.b));
  }
}
