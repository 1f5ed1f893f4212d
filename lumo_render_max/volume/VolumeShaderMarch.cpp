// The two marches along a ray segment in grid space: the resumable march, which stops at every
// sample that matters and shades it, and the stochastic march, which multiplies transmittance
// until it falls to the ray's random value.
#include <algorithm>
#include <cmath>

#include <lumo/AColor.h>
#include <lumo/Color.h>
#include <lumo/Vector.h>

#include "FastMath.h"
#include "ISolGridLightCache.h"
#include "Illuminator.h"
#include "RayMarchContext.h"
#include "VolumeFlags.h"
#include "VolumeSample.h"
#include "VolumeShader.h"

namespace {

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Vector;
using Illum = VolumeShader::Illuminator;

enum : int { kRequestEmission = 1, kRequestDiffuse = 2, kRequestOpacity = 4 };

void setRgb(AColor& out, float r, float g, float b) {
  out.r = r;
  out.g = g;
  out.b = b;
}
void setRgb(AColor& out, const Color& c) { setRgb(out, c.r, c.g, c.b); }

float largest(const AColor& c) { return std::max({c.r, c.g, c.b}); }

Vector pointAt(const RayMarchContext& ctx, float u) {
  return Vector(ctx.origin.x + u * ctx.direction.x, ctx.origin.y + u * ctx.direction.y,
                ctx.origin.z + u * ctx.direction.z);
}

// 1 - (1 - o)^f per channel in one logarithm and one exponential; a channel that is fully
// opaque stays so, and nothing falls below 0.
void fadeOpacity(AColor& o, float f) {
  const AColor clear(std::max(1.0f - o.r, 0.0f), std::max(1.0f - o.g, 0.0f),
                     std::max(1.0f - o.b, 0.0f), 1.0f);
  const AColor l = fastLog(clear);
  const AColor e = cephesExp(AColor(f * l.r, f * l.g, f * l.b, 0.0f));
  o.r = clear.r > 0.0f ? std::max(1.0f - e.r, 0.0f) : 1.0f;
  o.g = clear.g > 0.0f ? std::max(1.0f - e.g, 0.0f) : 1.0f;
  o.b = clear.b > 0.0f ? std::max(1.0f - e.b, 0.0f) : 1.0f;
}

// The skip map as one march reads it, its sizes taken once per call.
class SkipTest {
 public:
  explicit SkipTest(const VolumeShader& s)
      : map(s.TransparencyBitMap),
        present(map.bitCount > 0),
        nearest(s.renderParams.sampler == 2),
        X(s.gridSize[0]),
        Y(s.gridSize[1]) {
    for (int a = 0; a < 3; ++a) n[a] = float(s.gridSize[a]);
  }

  // True only for a cell inside the grid whose bit is set: each coordinate taken to the nearest
  // integer with the quadratic sampler, truncated otherwise. Decided in float, so positions far
  // outside or not a number never reach an integer.
  bool skips(const Vector& p) const {
    if (!present) return false;
    const float c[3] = {p.x, p.y, p.z};
    int64_t cell[3];
    for (int a = 0; a < 3; ++a) {
      // floor(c + 0.5) or trunc(c) lies in [0, n) exactly when these hold; then the integer
      // conversion (truncation) gives it.
      const float q = nearest ? c[a] + 0.5f : c[a];
      const bool inside = nearest ? (q >= 0.0f && q < n[a]) : (q > -1.0f && q < n[a]);
      if (!inside) return false;
      cell[a] = int64_t(q);
    }
    return map.testBit(cell[0] + X * (cell[1] + Y * cell[2]));
  }

 private:
  const SOLUtils::SolBitMap& map;
  const bool present, nearest;
  const int64_t X, Y;
  float n[3];
};

// The segment ends where it cannot be marched: flag 1 and t at the end when that is ahead.
void endUnmarchable(RayMarchContext& ctx) {
  ctx.flags |= RayMarchContext::kDone;
  if (std::isfinite(ctx.tEnd) && ctx.t < ctx.tEnd) ctx.t = ctx.tEnd;
}

}  // namespace

int VolumeShader::marchRay(RayMarchContext& ctx, Illuminator& illum, float time, bool start,
                           Color* diffuseOut) {
  const VolumeRenderParams& rp = renderParams;
  const bool shading = (ctx.flags & RayMarchContext::kShading) != 0;
  const bool noLighting = (ctx.flags & RayMarchContext::kNoLighting) != 0;
  const bool jitter = (flags & VolumeFlag::kJitter) != 0;
  const int fireMode = (flags & VolumeFlag::kEmission) ? rp.fire_opacity_mode : -1;
  const bool diffuse = (flags & VolumeFlag::kDiffuse) && diffuseOut;

  // A step along the dominant axis of base cells.
  const float base = shading ? rp.rendstep : rp.rendshadstep;
  const float m = std::max({std::fabs(ctx.direction.x), std::fabs(ctx.direction.y),
                            std::fabs(ctx.direction.z)});
  const float S = base / m * ctx.dirLength;
  const float dt = S * ctx.invDirLength;
  const float w = S * ctx.worldScale;

  auto end = [&]() {
    if (!(flags & VolumeFlag::kNotGeometry)) {
      ctx.opacity = AColor(0.0f);
      ctx.emission = AColor(0.0f);
    }
    return 0;
  };
  // A step that is not a positive number, or a segment that is not finite, never gets anywhere.
  if (!(dt > 0.0f) || !std::isfinite(dt) || !std::isfinite(w) || !std::isfinite(ctx.t) ||
      !std::isfinite(ctx.tEnd) || !std::isfinite(ctx.dirLength)) {
    endUnmarchable(ctx);
    return end();
  }

  const bool stochastic =
      (flags & VolumeFlag::kStochasticPrimary)
          ? (shading || !(flags & VolumeFlag::kLightCache))
          : ((flags & VolumeFlag::kStochasticBounces) &&
             (illum.rayKindFlags & (Illum::kRaySecondary | Illum::kRayReduced)));
  if (start) {
    if (jitter) illum.rayRandom = illum.getRandom();
    if (stochastic) {
      ctx.threshold = illum.getRandom();
      ctx.transmittance = Color(1.0f);
    }
  }

  int request;
  if (noLighting)
    request = (fireMode == 1 || fireMode == 2) ? kRequestEmission : 0;
  else
    request = shading ? rp.shadingRequest : 0;
  if (!(flags & VolumeFlag::kOpacityTexture) && ((flags & VolumeFlag::kDiffuse) || fireMode == 0))
    request |= kRequestOpacity;
  if (diffuse) request |= rp.shadingRequest | kRequestDiffuse;

  const int rayKind = illum.rayKindFlags;
  int interpolation = rp.sampler;
  if ((rayKind & Illum::kRaySecondary) ||
      (rayKind & (Illum::kRayReduced | Illum::kRayShadow)) ==
          (Illum::kRayReduced | Illum::kRayShadow))
    interpolation = 0;
  else if (rayKind & Illum::kRayShadow)
    interpolation = std::min(rp.sampler, 1);

  const bool fireOpacity = emissionOpacityRamp || (flags & VolumeFlag::kEmissionOpacityTexture);
  const float negligible = w * rp.skiptransp;
  const SkipTest skip(*this);

  for (bool first = true;; first = false) {
    if (!first && (flags & VolumeFlag::kSingleStep)) {
      ctx.opacity = AColor(0.0f);
      ctx.emission = AColor(0.0f);
      return 1;
    }

    const float a = ctx.t + dt;
    // Far along the ray a step can fall below the resolution of t.
    if (!(a > ctx.t)) {
      endUnmarchable(ctx);
      return end();
    }
    ctx.t = a;
    if (a > ctx.tEnd) {
      // The stored parameter never passes the segment's end.
      ctx.t = ctx.tEnd;
      if (ctx.flags & RayMarchContext::kDone) return end();
      ctx.flags |= RayMarchContext::kDone;
    }
    const float u = jitter ? a - dt * illum.rayRandom : a;
    if (u > ctx.tEnd) return end();
    const Vector p = pointAt(ctx, u);

    if (skip.skips(p)) continue;

    VolumeSample s;
    sample(p, s, request, nullptr, time, interpolation);

    Color o;
    getOpacity(o, s, w);
    if (!shading) o = Color(o.r * rp.shadowOpacityMult, o.g * rp.shadowOpacityMult,
                            o.b * rp.shadowOpacityMult);
    setRgb(ctx.opacity, o);

    bool fireUsed = false, emissionOnly = false;
    if (shading && fireMode == 2) {
      if ((stochastic || noLighting) && fireOpacity) {
        Color fo;
        if (getFireOpacity(s, w, fo)) {
          setRgb(ctx.opacity, fo);
          fireUsed = true;
        }
      }
    } else if (largest(ctx.opacity) <= negligible) {
      setRgb(ctx.opacity, 0.0f, 0.0f, 0.0f);
      if (shading) setRgb(ctx.emission, 0.0f, 0.0f, 0.0f);
      if (fireMode != 1) continue;
      emissionOnly = true;
    }

    float f = 1.0f;
    const bool fades = rp.borderFade > 0.0f;
    const bool faded = fades && edgeFadeFactor(p, time, f);
    if (faded && !emissionOnly) fadeOpacity(ctx.opacity, f);

    AColor& op = ctx.opacity;
    op.r = std::min(op.r, 1.0f);
    op.g = std::min(op.g, 1.0f);
    op.b = std::min(op.b, 1.0f);
    ctx.invOpacity = op.r > 1e-6f ? 1.0f / op.r : 0.0f;

    if (stochastic) {
      if (fireMode == 1) {
        op.r += 0.001f;
        ctx.invOpacity = 1.0f / op.r;
      }
      Color& T = ctx.transmittance;
      T = Color(T.r * std::max(1.0f - op.r, 0.0f), T.g * std::max(1.0f - op.g, 0.0f),
                T.b * std::max(1.0f - op.b, 0.0f));
      if (T.r > ctx.threshold) {
        setRgb(op, 0.0f, 0.0f, 0.0f);
        if (shading) setRgb(ctx.emission, 0.0f, 0.0f, 0.0f);
        continue;
      }
      setRgb(op, 1.0f, 1.0f, 1.0f);
    }

    ctx.samplePos = p;
    ctx.stepLength = w;
    ctx.time = time;

    if (!shading) {
      if (emissionOnly) continue;
      if (diffuse) getDiffuseColor(*diffuseOut, s);
      return 1;
    }

    if (fireMode == 2 && !stochastic && fireOpacity) {
      Color fo;
      if (getFireOpacity(s, w, fo)) {
        setRgb(op, fo);
        if (faded) fadeOpacity(op, f);
        fireUsed = true;
      } else if (largest(op) <= negligible) {
        continue;
      }
    }

    if (fireMode == 1) {
      Color e(0.0f);
      if (!((rayKind & Illum::kRaySecondary) && (flags & VolumeFlag::kAdditionalLights))) {
        getEmission(e, s, w);
        float k = stochastic ? ctx.invOpacity : 1.0f;
        if (fades) k *= f;
        e = Color(e.r * k, e.g * k, e.b * k);
      }
      if (emissionOnly && !(e.r + e.g + e.b > rp.skiptransp)) continue;
      setRgb(ctx.emission, e.r * w, e.g * w, e.b * w);
    }
    ctx.fireOpacityUsed = fireUsed ? 1.0f : 0.0f;
    if (!noLighting) shadeSample(this, ctx, illum, time, stochastic, f, s);
    if (!(flags & (VolumeFlag::kSingleStep | VolumeFlag::kNotGeometry)) &&
        (ctx.flags & RayMarchContext::kDone) && jitter)
      ctx.t = std::min(ctx.tEnd - 0.02f * dt, ctx.t);
    return 1;
  }
}

int VolumeShader::marchRayStochastic(RayMarchContext& ctx, Illuminator& illum, float time,
                                     bool start) {
  const VolumeRenderParams& rp = renderParams;
  const bool shading = (ctx.flags & RayMarchContext::kShading) != 0;
  const float plain = shading ? rp.rendstep : rp.rendshadstep;
  const float dt = plain * ctx.invDirLength;

  auto passed = [&]() {
    setRgb(ctx.opacity, 0.0f, 0.0f, 0.0f);
    return 0;
  };
  auto unmarchable = [&]() {
    endUnmarchable(ctx);
    setRgb(ctx.emission, 0.0f, 0.0f, 0.0f);
    return passed();
  };
  // A step that is not a positive number, or a segment that is not finite, never gets anywhere;
  // the jittered first step alone may be as short as it likes.
  if (!(dt > 0.0f) || !std::isfinite(dt) || !std::isfinite(ctx.t) || !std::isfinite(ctx.tEnd) ||
      !std::isfinite(ctx.dirLength) || !(ctx.t + dt > ctx.t))
    return unmarchable();

  float base = plain;
  if (start) {
    if (flags & VolumeFlag::kJitter) base *= illum.rayRandom;
    ctx.threshold = 0.0f;
  }
  ctx.t += base * ctx.invDirLength;
  if (ctx.t > ctx.tEnd) {
    setRgb(ctx.emission, 0.0f, 0.0f, 0.0f);
    return passed();
  }
  if (!start && ctx.t < ctx.threshold) ctx.t = ctx.threshold;

  int request = shading ? rp.shadingRequest : 0;
  if (!(flags & VolumeFlag::kOpacityTexture)) request |= kRequestOpacity;
  Color T(1.0f);
  const float shadow = shading ? 1.0f : rp.shadowOpacityMult;

  VolumeSample s;
  Vector p;
  float w;
  for (;;) {
    p = pointAt(ctx, ctx.t);
    sample(p, s, request, nullptr, time, -1);
    w = base * ctx.worldScale * shadow;
    Color o;
    getOpacity(o, s, w);
    setRgb(ctx.opacity, o);
    if (largest(ctx.opacity) > rp.skiptransp * w && rp.borderFade > 0.0f) {
      float f;
      if (edgeFadeFactor(p, time, f)) fadeOpacity(ctx.opacity, f);
    }
    const AColor& op = ctx.opacity;
    T = Color(T.r * std::max(1.0f - op.r, 0.0f), T.g * std::max(1.0f - op.g, 0.0f),
              T.b * std::max(1.0f - op.b, 0.0f));
    const float least = std::min({T.r, T.g, T.b});
    if (least >= 1.0f - rp.skiptransp && ctx.t > ctx.threshold) ctx.threshold = ctx.t;
    if (!(least > illum.rayRandom)) break;

    base = plain;
    const float next = ctx.t + dt;
    // Far along the ray a step can fall below the resolution of t.
    if (!(next > ctx.t)) return unmarchable();
    ctx.t = next;
    if (ctx.t >= ctx.tEnd) return passed();
  }

  setRgb(ctx.opacity, 1.0f, 1.0f, 1.0f);
  if (!shading) return 1;

  Color e;
  getEmission(e, s, w);
  setRgb(ctx.emission, e);
  illum.setShader(this);
  const int want = illum.elementFlags;
  if (want & 0x200) *illum.output(0x200) = ctx.emission;
  if (want & 0x800) setRgb(*illum.output(0x800), shaderColor);

  if (!(flags & VolumeFlag::kDiffuse)) return 1;
  Color d;
  getDiffuseColor(d, s);
  if (rp.noscatter != 0) d = Color(d.r * rp.difmul, d.g * rp.difmul, d.b * rp.difmul);
  if (want & 0x100) setRgb(*illum.output(0x100), d);
  if ((illum.rayKindFlags & Illum::kRayCaustics) &&
      !(objectFlags & ObjectFlag::kCausticsReceive))
    return 1;

  AColor& acc = ctx.emission;
  if (!(flags & VolumeFlag::kLightCache) || (illum.rayKindFlags & Illum::kRayDirectLight)) {
    Color L(0.0f);
    illum.illuminate(L, p, d, nullptr, nullptr);
    setRgb(acc, acc.r + L.r, acc.g + L.g, acc.b + L.b);
    if (want & 1) setRgb(*illum.output(1), L);
    if (want & 4) {
      // L x opacity / d where that stays below 1e18 times d; opacity is 1 here.
      auto divided = [](float l, float dc) {
        return std::fabs(l) < std::fabs(dc) * 1e18f ? l / dc : 0.0f;
      };
      setRgb(*illum.output(4), divided(L.r, d.r), divided(L.g, d.g), divided(L.b, d.b));
    }
  } else {
    Color L(0.0f);
    if (lightCache) lightCache->lookup(L, this, p, illum);
    if (want & 4) setRgb(*illum.output(4), L);
    const Color Ld(L.r * d.r, L.g * d.g, L.b * d.b);
    if (want & 1) setRgb(*illum.output(1), Ld);
    setRgb(acc, acc.r + Ld.r, acc.g + Ld.g, acc.b + Ld.b);
  }
  return 1;
}
