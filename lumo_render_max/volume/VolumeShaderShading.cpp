// Point shading: a sample read at the march's position, its emission over the step, the
// outputs the renderer asked for (emission, screen velocity, shader colour, normal, diffuse)
// and the lighting of its diffuse colour.
#include <algorithm>
#include <cmath>

#include <lumo/AColor.h>

#include "Illuminator.h"
#include "RayMarchContext.h"
#include "ScreenVelocity.h"
#include "VolumeFlags.h"
#include "VolumeSample.h"
#include "VolumeShader.h"

namespace {

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Vector;

float average(const AColor& c) { return (c.r + c.g + c.b) / 3.0f; }
float average(const Color& c) { return (c.r + c.g + c.b) / 3.0f; }

void setRgb(AColor& out, float r, float g, float b) {
  out.r = r;
  out.g = g;
  out.b = b;
}

// The 3x3 part of m applied to v (columns f[0..2]).
Vector linear(const LumoUtils::Matrix& m, const Vector& v) {
  return Vector(m.f[0].x * v.x + m.f[1].x * v.y + m.f[2].x * v.z,
                m.f[0].y * v.x + m.f[1].y * v.y + m.f[2].y * v.z,
                m.f[0].z * v.x + m.f[1].z * v.y + m.f[2].z * v.z);
}

float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The step's emission into ctx.emission.
void shadeEmission(VolumeShader* shader, RayMarchContext& ctx, VolumeShader::Illuminator& illum,
                   bool stochastic, float fade, const VolumeSample& s) {
  if ((shader->flags & VolumeFlag::kEmission) && shader->renderParams.fire_opacity_mode == 1)
    return;  // the march has done it
  // Here the emission is overwritten with zero, whereas the return above keeps what the march has
  // already put into the context.
  if ((illum.rayKindFlags & VolumeShader::Illuminator::kRaySecondary) &&
      (shader->flags & VolumeFlag::kAdditionalLights)) {
    setRgb(ctx.emission, 0.0f, 0.0f, 0.0f);
    return;
  }
  Color e;
  shader->getEmission(e, s, ctx.stepLength);
  // With no opacity of its own, the emission is weighted by the smoke's opacity. Otherwise
  // getEmission's result is used without it, and only the stochastic weight and the border fade
  // apply.
  if (ctx.fireOpacityUsed == 0.0f) {
    setRgb(ctx.emission, e.r * ctx.opacity.r, e.g * ctx.opacity.g, e.b * ctx.opacity.b);
    return;
  }
  float k = 1.0f;
  if (stochastic) k *= ctx.invOpacity;
  if (shader->renderParams.borderFade > 0.0f) k *= fade;
  setRgb(ctx.emission, e.r * k, e.g * k, e.b * k);
}

void shadeVelocity(VolumeShader* shader, RayMarchContext& ctx, VolumeShader::Illuminator& illum,
                   AColor& out) {
  const Vector& p = ctx.samplePos;
  const Vector v = shader->getVelocity(p);
  if (v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) {
    setRgb(out, 0.0f, 0.0f, 0.0f);
    return;
  }
  const float s = illum.timeScale;
  // The velocity is carried to world space by the linear part alone, since a translation means
  // nothing to a direction. The grid's own motion is added next: a part that depends on the
  // position and a constant one.
  const Vector r = linear(shader->gridToWorld[0].m, Vector(v.x * s, v.y * s, v.z * s));
  const Vector a = linear(shader->gridAngularMotion, p);
  const Vector& l = shader->gridLinearMotion;
  const Vector m(r.x + a.x + l.x, r.y + a.y + l.y, r.z + a.z + l.z);
  float screen[2];
  computeScreenVelocity(screen, ctx, illum, m);
  // Weighted by the mean opacity, as the other outputs are weighted by theirs, so that thin steps
  // contribute little.
  const float k = average(ctx.opacity);
  setRgb(out, screen[0] * k, screen[1] * k, 0.0f);
}

void shadeNormal(VolumeShader* shader, RayMarchContext& ctx, float time, bool stochastic,
                 AColor& out) {
  const Vector& p = ctx.samplePos;
  // With sampler 0 a step of 0.01 would nearly always stay in the same cell and show no
  // difference, so a whole cell is used.
  const float h = shader->renderParams.sampler == 0 ? 1.0f : 0.01f;
  // The reference opacity the three neighbours are compared with; a stochastic march supplies it
  // as the reciprocal of invOpacity.
  const float c = stochastic ? 1.0f / ctx.invOpacity : average(ctx.opacity);
  float g[3];
  for (int i = 0; i < 3; ++i) {
    const Vector q(p.x + (i == 0 ? h : 0.0f), p.y + (i == 1 ? h : 0.0f),
                   p.z + (i == 2 ? h : 0.0f));
    VolumeSample si;
    // Request 4 reads channel 2 alone. The step length matches the current step, so the opacities
    // are comparable.
    shader->sample(q, si, 4, nullptr, time, -1);
    Color o;
    shader->getOpacity(o, si, ctx.stepLength);
    // With 0.6 here and 0.4 at the neighbour the component is +0.2, towards the thinner side. The
    // difference is not divided by h, because the length is normalised below.
    g[i] = c - average(o);  // points out of the medium
  }
  const Vector gv(g[0], g[1], g[2]);
  // The transposed map turns a grid gradient into a world gradient.
  const LumoUtils::Matrix& w = shader->worldToGrid[0].m;
  Vector n(dot(w.f[0], gv), dot(w.f[1], gv), dot(w.f[2], gv));
  const float len = std::sqrt(dot(n, n));
  const float largest = std::max({std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)});
  // A zero vector fails this test (0 < 0) and stays zero instead of being divided by 0; a NaN
  // length fails it as well.
  if (largest < len * 1e18f) n = Vector(n.x / len, n.y / len, n.z / len);
  if (shader->flags & VolumeFlag::kNotGeometry) {
    const float k = average(ctx.opacity);
    n = Vector(n.x * k, n.y * k, n.z * k);
  }
  setRgb(out, n.x, n.y, n.z);
}

}  // namespace

void VolumeShader::shadePoint(RayMarchContext& ctx, Illuminator& illum, float time,
                              bool stochastic) {
  // Secondary and reduced rays read with interpolation 0, whatever sampler is set.
  const int interpolation =
      (illum.rayKindFlags & (Illuminator::kRaySecondary | Illuminator::kRayReduced))
          ? 0
          : renderParams.sampler;
  VolumeSample s;
  sample(ctx.samplePos, s, renderParams.shadingRequest, nullptr, ctx.time, interpolation);
  float fade = 1.0f;
  // The return value can be ignored, as fade is set to 1 whenever there is nothing to fade. The
  // distance is taken from the march's position, not from the displaced one in s.
  edgeFadeFactor(ctx.samplePos, time, fade);
  shadeSample(this, ctx, illum, ctx.time, stochastic, fade, s);
}

void VolumeShader::shadeSample(VolumeShader* shader, RayMarchContext& ctx, Illuminator& illum,
                               float time, bool stochastic, float fade, const VolumeSample& s) {
  // The emission has to come first: the 0x200 output copies it and the lighting at the end
  // receives it.
  shadeEmission(shader, ctx, illum, stochastic, fade, s);
  illum.setShader(shader);

  const int want = illum.elementFlags;
  const AColor& o = ctx.opacity;
  if (want & 0x200) *illum.output(0x200) = ctx.emission;
  if (want & 0x400) shadeVelocity(shader, ctx, illum, *illum.output(0x400));
  if (want & 0x800)
    setRgb(*illum.output(0x800), shader->shaderColor.r * o.r, shader->shaderColor.g * o.g,
           shader->shaderColor.b * o.b);
  if (want & 0x1000) shadeNormal(shader, ctx, time, stochastic, *illum.output(0x1000));

  Color d(0.0f);
  // When the emissive medium has opacity in this step, d stays black and the 0x100 output is not
  // written at all.
  if ((shader->flags & VolumeFlag::kDiffuse) && ctx.fireOpacityUsed == 0.0f) {
    shader->getDiffuseColor(d, s);
    // The colour is weighted by the opacity here, so computeLighting gets it already multiplied.
    d = Color(d.r * o.r, d.g * o.g, d.b * o.b);
    if (shader->renderParams.noscatter != 0) {
      const float k = shader->renderParams.difmul;
      d = Color(d.r * k, d.g * k, d.b * k);
    }
    if (want & 0x100) setRgb(*illum.output(0x100), d.r, d.g, d.b);
  }

  // These returns come after the outputs are written, so a ray that needs no lighting still
  // delivers its emission, velocity, normal and diffuse colour.
  if ((illum.rayKindFlags & Illuminator::kRayCaustics) &&
      !(shader->objectFlags & ObjectFlag::kCausticsReceive))
    return;
  // Camera-ray samples of geometry-like modes are lit by the renderer itself.
  if (!(shader->flags & (VolumeFlag::kNotGeometry | VolumeFlag::kLightCache)) &&
      !(illum.rayKindFlags & (Illuminator::kRayIndirect | Illuminator::kRaySecondary)))
    return;
  // Direct-light rays bypass the light cache even if the shader uses one.
  const bool useCache = (shader->flags & VolumeFlag::kLightCache) &&
                        !(illum.rayKindFlags & Illuminator::kRayDirectLight);
  computeLighting(shader, useCache, ctx.samplePos, illum, ctx, d, ctx.emission);
}
