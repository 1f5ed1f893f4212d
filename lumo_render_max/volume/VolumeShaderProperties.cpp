// What a sample looks like: its emission, smoke colour, opacity over a step and the opacity of
// the emissive medium, each from a ramp, the RGB grid, a constant or a host texture.
#include <cmath>

#include "FastMath.h"
#include "RampIndex.h"
#include "VolumeShader.h"

namespace {

using LumoUtils::AColor;
using LumoUtils::Color;

// Texture opacities count only in [0, 1]; NaN as 0.
float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Only r, g and b take part; the texture's alpha is ignored.
Color& multiply(Color& c, const AColor& t) {
  c.r *= t.r;
  c.g *= t.g;
  c.b *= t.b;
  return c;
}

Color& multiply(Color& c, float f) {
  c.r *= f;
  c.g *= f;
  c.b *= f;
  return c;
}

// 1 - (1 - t)^exponent per channel: the opacity of a texture over a step.
Color textureOpacity(const AColor& t, float exponent) {
  // A channel of 0.5 over an exponent of 2 gives 1 - 0.25 = 0.75. Clamping first keeps the base of
  // pow in [0, 1], where a fractional exponent cannot yield NaN.
  return Color(1.0f - std::pow(1.0f - clamp01(t.r), exponent),
               1.0f - std::pow(1.0f - clamp01(t.g), exponent),
               1.0f - std::pow(1.0f - clamp01(t.b), exponent));
}

}  // namespace

Color& VolumeShader::getEmission(Color& out, const VolumeSample& s, float stepLength) {
  if (!(flags & VolumeFlag::kEmission)) {
    out = Color(0.0f);
    return out;
  }
  // A full texture replaces the ramp and the grid colour and is scaled by emult; the modulating
  // texture below only tints what they gave, without emult.
  if (flags & VolumeFlag::kEmissionTexture) {
    const AColor t = SampleTexture(TextureId::kEmission, s.texCoords, s.gridPos);
    out = Color(t.r, t.g, t.b);
    multiply(out, renderParams.emult);
  } else {
    // With no ramp the emission is the RGB grid's colour at the sample.
    out = emissionRamp ? emissionRamp[rampIndex(s.values[kSlotEmission])] : s.rgb;
    if (flags & VolumeFlag::kEmissionModulated)
      multiply(out, SampleTexture(TextureId::kEmission, s.texCoords, s.gridPos));
  }

  if (renderParams.fire_opacity_mode == 2) {
    // The emissive medium absorbs its own light within the step.
    if (flags & VolumeFlag::kEmissionOpacityTexture) {
      const AColor t = SampleTexture(TextureId::kEmissionOpacity, s.texCoords, s.gridPos);
      // The exponent grows with the step, so splitting a step in two lets the same light through:
      // two factors of (1 - t)^0.5 multiply to 1 - t.
      const Color a = textureOpacity(t, stepLength * renderParams.etmult);
      out.r *= a.r;
      out.g *= a.g;
      out.b *= a.b;
    } else if (emissionOpacityRamp) {
      const float e = emissionOpacityRamp[rampIndex(s.values[kSlotEmission])];
      // Ramp entries are extinctions and absorb when negative. One at or above -0.001 counts as no
      // emissive medium, so the sample emits nothing in this mode; getFireOpacity uses the same
      // limit and reports no opacity there.
      if (e >= -0.001f) {
        out = Color(0.0f);
      } else {
        // An entry of -2 over a step of 0.5 keeps 1 - exp(-1), about 0.63 of the emission.
        multiply(out, 1.0f - fastExp(e * stepLength));
        if (flags & VolumeFlag::kEmissionOpacityModulated)
          multiply(out, SampleTexture(TextureId::kEmissionOpacity, s.texCoords, s.gridPos));
      }
    } else {
      out = s.rgb;
    }
  }

  // The negated tests catch NaN as well as negative values, since any comparison with NaN is
  // false.
  if (!(out.r >= 0.0f)) out.r = 0.0f;
  if (!(out.g >= 0.0f)) out.g = 0.0f;
  if (!(out.b >= 0.0f)) out.b = 0.0f;
  return out;
}

Color& VolumeShader::getDiffuseColor(Color& out, const VolumeSample& s) {
  // The texture wins outright and returns early, so the modulation at the end applies only to the
  // ramp, grid or constant colour.
  if (flags & VolumeFlag::kDiffuseTexture) {
    const AColor t = SampleTexture(TextureId::kDiffuse, s.texCoords, s.gridPos);
    out = Color(t.r, t.g, t.b);
    return out;
  }
  // The ramp comes first. The grid colour is taken only if one of channels 4 to 6 (mask 0x70) was
  // requested, because sample leaves rgb unread otherwise.
  if (diffuseRamp)
    out = diffuseRamp[rampIndex(s.values[kSlotDiffuse])];
  else if (renderParams.rgbDiffuse && (renderParams.shadingRequest & 0x70))
    out = s.rgb;
  else
    out = renderParams.diffuseColor;
  if (flags & VolumeFlag::kDiffuseModulated)
    multiply(out, SampleTexture(TextureId::kDiffuse, s.texCoords, s.gridPos));
  return out;
}

Color& VolumeShader::getOpacity(Color& out, const VolumeSample& s, float stepLength) {
  if (flags & VolumeFlag::kOpacityTexture) {
    out = textureOpacity(SampleTexture(TextureId::kOpacity, s.texCoords, s.gridPos), stepLength);
  } else {
    // A zero extinction keeps this 0 and skips the exponential.
    float o = 0.0f;
    if (opacityRamp) {
      // An entry of -3 over a step of 0.1 gives 1 - exp(-0.3), about 0.26.
      const float d = opacityRamp[rampIndex(s.values[kSlotOpacity])];
      if (d != 0.0f) o = 1.0f - fastExp(d * stepLength);
    } else {
      // Without a ramp the extinction is linear in the value. The product with smoketransp must be
      // negative to give any opacity; a positive one makes o negative, which the clamp at the end
      // turns into 0.
      const float v = s.values[kSlotOpacity];
      if (v != 0.0f) o = 1.0f - fastExp(v * renderParams.smoketransp * stepLength);
    }
    out = Color(o);
    // A fully transparent sample skips the texture lookup, as the product would be 0 anyway.
    if ((flags & VolumeFlag::kOpacityModulated) && o > 0.0f)
      multiply(out, SampleTexture(TextureId::kOpacity, s.texCoords, s.gridPos));
  }
  // An opacity outside [0, 1] (a positive extinction, negative smoke, a strong texture) would
  // let a march gain light.
  out = Color(clamp01(out.r), clamp01(out.g), clamp01(out.b));
  return out;
}

// The result tells whether the emissive medium has an opacity worth applying. After false, out
// must not be relied on: some exits leave it untouched and others have already written it.
bool VolumeShader::getFireOpacity(const VolumeSample& s, float stepLength, Color& out) {
  if (renderParams.fire_opacity_mode != 2) return false;
  if (flags & VolumeFlag::kEmissionOpacityTexture) {
    const AColor t = SampleTexture(TextureId::kEmissionOpacity, s.texCoords, s.gridPos);
    const float exponent = stepLength * renderParams.etmult;
    const float a[3] = {std::pow(1.0f - clamp01(t.r), exponent),
                        std::pow(1.0f - clamp01(t.g), exponent),
                        std::pow(1.0f - clamp01(t.b), exponent)};
    out = Color(1.0f - a[0], 1.0f - a[1], 1.0f - a[2]);
    // These are transmittances, so below 0.999 means an opacity above 0.001 in at least one
    // channel, the same limit as the ramp branch uses at its end.
    return a[0] < 0.999f || a[1] < 0.999f || a[2] < 0.999f;
  }
  if (!emissionOpacityRamp) return false;
  const float e = emissionOpacityRamp[rampIndex(s.values[kSlotEmission])];
  if (e >= -0.001f) return false;
  const float f = fastExp(e * stepLength);
  out = Color(1.0f - f);
  if ((flags & VolumeFlag::kEmissionOpacityModulated) && f < 1.0f)
    multiply(out, SampleTexture(TextureId::kEmissionOpacity, s.texCoords, s.gridPos));
  return out.r > 0.001f || out.g > 0.001f || out.b > 0.001f;
}
