// Emission, diffuse colour, opacity and fire opacity of samples: one table over the fire
// opacity modes, every combination of the texture flags and the ramps present or not, checked
// against the formulas written out below (with the texture calls they make), and the opacity's
// edge cases: zero entries, positive extinctions, negative smoke.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "TestVolumeShader.h"
#include "volume/FastMath.h"

using LumoUtils::AColor;
using LumoUtils::Color;
using LumoUtils::Vector;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Matches the 8000 and 7999 written into Reference::index, so each computed index stays inside the
// ramps. Changing the size here alone would break the lookups.
const int kEntries = 8000;
// Reached by the sample whose first value is 0.9, since 0.9 * 8000 rounds to 7200.
const int kNaNEntry = 7200;  // the emission ramp's NaN

// Bit b of the table's flagSet turns on entry b. In the formulas below, the first four make a
// texture replace the computed value and the last four make it multiply that value. Both halves
// run in the order emission, fire opacity, diffuse, opacity.
const uint32_t kTextureFlags[] = {0x40, 0x80, 0x100, 0x200, 0x4000, 0x8000, 0x10000, 0x20000};

struct Ramps {
  std::vector<Color> emission, diffuse;
  std::vector<float> emissionOpacity, opacity;
  Ramps() {
    for (int i = 0; i < kEntries; ++i) {
      const float t = float(i) / float(kEntries - 1);
      // Red rises to 2 and green falls to -0.5, so the ramp covers colours above 1, which emission
      // keeps, and below 0, which it cuts to 0.
      emission.emplace_back(2.0f * t, 0.5f - t, i == kNaNEntry ? kNaN : 0.25f);
      diffuse.emplace_back(t, 1.0f - t, 0.5f);
      emissionOpacity.push_back(-4.0f * t);
      opacity.push_back(-3.0f * t);
    }
    // The linear fill would put about -0.005 here, so entries 10 to 12 are overwritten to straddle
    // the threshold. Samples with a first value of 10, 11 or 12 divided by kEntries land exactly
    // on them.
    emissionOpacity[10] = -0.0005f;  // not below -0.001: no opacity
    emissionOpacity[11] = -0.001f;   // at the threshold: no opacity
    // Just past the threshold, so emission is scaled by the exponential. At step 0.7 the fire
    // opacity is only about 0.00077, which is under 0.001, so fireOpacity still answers false.
    emissionOpacity[12] = -0.0011f;
    opacity[20] = 0.0f;
    opacity[30] = 2.0f;  // a positive extinction
  }
};

const Ramps& ramps() {
  // Built once on first use and not resized afterwards, so the data() pointers handed to the
  // shaders stay valid for the whole run.
  static Ramps r;
  return r;
}

VolumeSample makeSample(float v0, float v1, float v2, const Color& rgb, const Vector& tc) {
  VolumeSample s;
  s.values[0] = v0;
  s.values[1] = v1;
  s.values[2] = v2;
  s.values[3] = 0.0f;
  s.rgb = rgb;
  s.gridPos = Vector(1.0f, 2.0f, 3.0f);
  s.texCoords = tc;
  return s;
}

// The first value indexes both emission ramps, the second the diffuse ramp and the third the
// opacity ramp. Together the samples hit the special entries 10, 11, 12, 20, 30 and 7200, a NaN
// and a negative RGB channel, and a smoke value of -0.5 that clamps to entry 0 when a ramp is
// present.
std::vector<VolumeSample> samples() {
  return {
      makeSample(0.5f, 0.25f, 0.6f, Color(0.3f, 0.6f, 0.9f), Vector(0.1f, 0.2f, 0.3f)),
      makeSample(10.0f / kEntries, 0.9f, 20.0f / kEntries, Color(-0.2f, kNaN, 0.5f),
                 Vector(0.5f, 0.5f, 0.5f)),
      makeSample(11.0f / kEntries, 0.0f, 0.0f, Color(1.0f, 1.0f, 1.0f), Vector(0.9f, 0.0f, 0.4f)),
      makeSample(12.0f / kEntries, 0.7f, 30.0f / kEntries, Color(0.2f, 0.2f, 0.2f),
                 Vector(0.3f, 0.7f, 0.1f)),
      makeSample(0.9f, 0.4f, -0.5f, Color(0.7f, 0.1f, 0.4f), Vector(0.6f, 0.2f, 0.8f)),
  };
}

// Two texture tables: strong values (outside [0, 1] too), and faint opacities that stay below
// the thresholds.
void bindTextures(vstest::TestVolumeShader& sh, bool faint) {
  using T = vstest::TestVolumeShader;
  // Slot 0 feeds emission, 1 diffuse, 2 opacity and 11 fire opacity.
  if (!faint) {
    sh.setTexture(0, T::constant(1.5f, -0.5f, 0.25f));
    sh.setTexture(1, T::constant(0.2f, 0.4f, 0.8f));
    sh.setTexture(2, T::constant(0.3f, 1.4f, -0.2f));
    sh.setTexture(11, T::constant(0.5f, 0.05f, 1.2f));
  } else {
    sh.setTexture(0, T::linear(0.4f, Vector(0.5f, -1.0f, 0.25f)));
    sh.setTexture(1, T::linear(0.3f, Vector(1.0f, 0.0f, 0.0f)));
    sh.setTexture(2, T::constant(0.0005f, 0.0f, 0.001f));
    // With the exponent 0.7 * 1.3 = 0.91, a value of 0.0005 leaves about 0.99954 of the light,
    // above the 0.999 limit, so fireOpacity is false.
    sh.setTexture(11, T::constant(0.0005f, 0.0002f, 0.0f));
  }
}

// The formulas, one line of the description at a time.
struct Reference {
  // Held by reference, so the shader and the sample must outlive this object and the flags are
  // read at the time of each call.
  const vstest::TestVolumeShader& sh;
  const VolumeSample& s;
  // Counts the texture reads the formulas need. The table compares it with the shader's own count,
  // so an early exit here is part of what is checked.
  int calls = 0;

  static int index(float v) {
    // Rounds to the nearest entry: 0.25 gives 2000 and 0.5 gives 4000. The negated comparison on
    // the next line sends NaN to entry 0 along with negative values.
    const double t = std::floor(double(v) * 8000.0 + 0.5);
    return !(t > 0.0) ? 0 : (t > 7999.0 ? 7999 : int(t));
  }
  // NaN fails the first comparison and becomes 0.
  static float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }
  AColor tex(int id) {
    ++calls;
    return sh.textures[id].at(s.texCoords, s.gridPos);
  }
  bool flag(uint32_t f) const { return (sh.flags & f) != 0; }

  Color emission(float step) {
    if (!flag(0x1)) return Color(0.0f);
    float c[3];
    // The replacing texture wins over ramp, RGB and the modulating flag 0x4000. Only this path
    // applies emult: 1.5 * 1.7 = 2.55.
    if (flag(0x40)) {
      const AColor t = tex(0);
      c[0] = t.r * sh.renderParams.emult;
      c[1] = t.g * sh.renderParams.emult;
      c[2] = t.b * sh.renderParams.emult;
    } else {
      const Color base = sh.emissionRamp ? sh.emissionRamp[index(s.values[0])] : s.rgb;
      c[0] = base.r;
      c[1] = base.g;
      c[2] = base.b;
      if (flag(0x4000)) {
        const AColor t = tex(0);
        c[0] *= t.r;
        c[1] *= t.g;
        c[2] *= t.b;
      }
    }
    // Only mode 2 scales the colour by fire opacity; modes 0 and 1 go straight to the final cut at
    // zero.
    if (sh.renderParams.fire_opacity_mode == 2) {
      if (flag(0x80)) {
        const AColor t = tex(11);
        const float tt[3] = {t.r, t.g, t.b};
        for (int i = 0; i < 3; ++i)
          c[i] *= 1.0f - std::pow(1.0f - clamp01(tt[i]), step * sh.renderParams.etmult);
      } else if (sh.emissionOpacityRamp) {
        const float e = sh.emissionOpacityRamp[index(s.values[0])];
        // Black without reading texture 11, even when 0x8000 is set, so no call is counted.
        if (e >= -0.001f) {
          c[0] = c[1] = c[2] = 0.0f;
        } else {
          const float f = fastExp(e * step);
          for (float& x : c) x *= 1.0f - f;
          if (flag(0x8000)) {
            const AColor t = tex(11);
            c[0] *= t.r;
            c[1] *= t.g;
            c[2] *= t.b;
          }
        }
      } else {
        // Without a fire opacity source the sample's RGB replaces whatever was computed above,
        // though a read of texture 0 has already been counted.
        c[0] = s.rgb.r;
        c[1] = s.rgb.g;
        c[2] = s.rgb.b;
      }
    }
    // Written as a negated comparison so that NaN becomes 0 as well as negative values. There is
    // no upper limit.
    for (float& x : c)
      if (!(x >= 0.0f)) x = 0.0f;
    return Color(c[0], c[1], c[2]);
  }

  Color diffuse() {
    if (flag(0x100)) {
      const AColor t = tex(1);
      return Color(t.r, t.g, t.b);
    }
    // The ramp comes before RGB, and RGB before the constant. RGB needs both the switch and one of
    // the 0x70 request bits; otherwise the constant stays.
    Color c = sh.renderParams.diffuseColor;
    if (sh.diffuseRamp)
      c = sh.diffuseRamp[index(s.values[1])];
    else if (sh.renderParams.rgbDiffuse && (sh.renderParams.shadingRequest & 0x70))
      c = s.rgb;
    if (flag(0x10000)) {
      const AColor t = tex(1);
      c = Color(c.r * t.r, c.g * t.g, c.b * t.b);
    }
    return c;
  }

  Color opacity(float step) {
    float c[3];
    if (flag(0x200)) {
      const AColor t = tex(2);
      const float tt[3] = {t.r, t.g, t.b};
      // The exponent is the step alone, without etmult: 0.3 at step 0.7 gives 1 - 0.7^0.7, about
      // 0.22, while 1.4 clamps to full opacity and -0.2 to none.
      for (int i = 0; i < 3; ++i) c[i] = 1.0f - std::pow(1.0f - clamp01(tt[i]), step);
    } else {
      float o = 0.0f;
      if (sh.opacityRamp) {
        const float d = sh.opacityRamp[index(s.values[2])];
        if (d != 0.0f) o = 1.0f - fastExp(d * step);
      } else if (s.values[2] != 0.0f) {
        // Smoke 0.6 with smoketransp -2 and step 0.7 gives 1 - exp(-0.84), about 0.57. Smoke -0.5
        // makes the exponent +0.7 and the result about -1, which the final clamp turns into 0.
        o = 1.0f - fastExp(s.values[2] * sh.renderParams.smoketransp * step);
      }
      c[0] = c[1] = c[2] = o;
      // A zero or negative opacity skips the texture, and the call count depends on that.
      if (flag(0x20000) && o > 0.0f) {
        const AColor t = tex(2);
        c[0] *= t.r;
        c[1] *= t.g;
        c[2] *= t.b;
      }
    }
    // The promise of [0, 1], kept also where a formula leaves it.
    return Color(clamp01(c[0]), clamp01(c[1]), clamp01(c[2]));
  }

  // Returns whether any channel is noticeably opaque. Some false paths leave out untouched and
  // others write it, so callers may use it only after true.
  bool fireOpacity(float step, Color& out) {
    if (sh.renderParams.fire_opacity_mode != 2) return false;
    if (flag(0x80)) {
      const AColor t = tex(11);
      const float tt[3] = {t.r, t.g, t.b};
      float a[3];
      for (int i = 0; i < 3; ++i) a[i] = std::pow(1.0f - clamp01(tt[i]), step * sh.renderParams.etmult);
      out = Color(1.0f - a[0], 1.0f - a[1], 1.0f - a[2]);
      return a[0] < 0.999f || a[1] < 0.999f || a[2] < 0.999f;
    }
    if (!sh.emissionOpacityRamp) return false;
    const float e = sh.emissionOpacityRamp[index(s.values[0])];
    if (e >= -0.001f) return false;
    const float f = fastExp(e * step);
    out = Color(1.0f - f);
    // Read only when there is some opacity to modulate. The threshold is then applied to the
    // product, so a faint texture can turn a strong ramp entry into false.
    if (flag(0x8000) && f < 1.0f) {
      const AColor t = tex(11);
      out = Color(out.r * t.r, out.g * t.g, out.b * t.b);
    }
    return out.r > 0.001f || out.g > 0.001f || out.b > 0.001f;
  }
};

void expectColor(const Color& got, const Color& want, const char* what) {
  const float g[3] = {got.r, got.g, got.b}, w[3] = {want.r, want.g, want.b};
  for (int i = 0; i < 3; ++i) {
    // Diffuse colours pass the RGB grid's values on as they are, NaN included.
    if (std::isnan(w[i]))
      EXPECT_TRUE(std::isnan(g[i])) << what << " channel " << i;
    else
      EXPECT_NEAR(g[i], w[i], 1e-6f * std::fmax(1.0f, std::fabs(w[i]))) << what << " channel " << i;
  }
}

}  // namespace

TEST(VolumeShaderProperties, TableOverFireModesTextureFlagsAndRamps) {
  const std::vector<VolumeSample> all = samples();
  const float step = 0.7f;
  int fireTrue = 0, fireFalse = 0;
  // 3 modes, 2 texture tables, 16 ramp sets and 256 flag sets give 24576 shaders, each tried on
  // five samples.
  for (int mode = 0; mode <= 2; ++mode)
    for (int faint = 0; faint <= 1; ++faint)
      for (int rampSet = 0; rampSet < 16; ++rampSet)
        for (int flagSet = 0; flagSet < 256; ++flagSet) {
          vstest::TestVolumeShader sh;
          bindTextures(sh, faint != 0);
          sh.renderParams.fire_opacity_mode = mode;
          sh.renderParams.emult = 1.7f;
          sh.renderParams.etmult = 1.3f;
          sh.renderParams.smoketransp = -2.0f;
          sh.renderParams.diffuseColor = Color(0.11f, 0.22f, 0.33f);
          // The RGB diffuse switch: off, on with the RGB channels requested, on without.
          sh.renderParams.rgbDiffuse = flagSet % 3 != 0;
          // 0x73 contains bits of the 0x70 mask and 0x3 has none. Remainder 0 turns the switch
          // off, 1 gives switch and request, 2 the switch alone.
          sh.renderParams.shadingRequest = flagSet % 3 == 1 ? 0x73 : 0x3;
          sh.flags = VolumeFlag::kEmission | VolumeFlag::kGridBound;
          for (int b = 0; b < 8; ++b)
            if (flagSet & (1 << b)) sh.flags |= kTextureFlags[b];
          sh.emissionRamp = rampSet & 1 ? ramps().emission.data() : nullptr;
          sh.emissionOpacityRamp = rampSet & 2 ? ramps().emissionOpacity.data() : nullptr;
          sh.diffuseRamp = rampSet & 4 ? ramps().diffuse.data() : nullptr;
          sh.opacityRamp = rampSet & 8 ? ramps().opacity.data() : nullptr;

          for (size_t k = 0; k < all.size(); ++k) {
            const VolumeSample& s = all[k];
            SCOPED_TRACE(testing::Message() << "mode " << mode << " faint " << faint << " ramps "
                                            << rampSet << " flags 0x" << std::hex << sh.flags
                                            << std::dec << " sample " << k);
            // A fresh object for each sample, so its count starts at zero to match the difference
            // taken from before.
            Reference ref{sh, s};
            Color out(-7.0f);
            int before = sh.totalTextureCalls();
            expectColor(sh.getEmission(out, s, step), ref.emission(step), "emission");
            expectColor(sh.getDiffuseColor(out, s), ref.diffuse(), "diffuse");
            expectColor(sh.getOpacity(out, s, step), ref.opacity(step), "opacity");
            Color want(-7.0f), got(-7.0f);
            const bool wantFire = ref.fireOpacity(step, want);
            ASSERT_EQ(sh.getFireOpacity(s, step, got), wantFire);
            if (wantFire) expectColor(got, want, "fire opacity");
            wantFire ? ++fireTrue : ++fireFalse;
            ASSERT_EQ(sh.totalTextureCalls() - before, ref.calls) << "texture calls";
            // Stops at the first failing sample, as the EXPECT checks alone would carry on and
            // repeat a failure thousands of times.
            if (HasFailure()) return;
          }
        }
  // Both answers of the fire opacity occur often enough to matter.
  EXPECT_GT(fireTrue, 1000);
  EXPECT_GT(fireFalse, 1000);
}

TEST(VolumeShaderProperties, EmissionIsBlackWithoutItsFlag) {
  vstest::TestVolumeShader sh;
  sh.flags = VolumeFlag::kEmissionTexture;
  sh.setTexture(0, vstest::TestVolumeShader::constant(1.0f, 1.0f, 1.0f));
  // Starts away from black, so the check fails if the colour is left unwritten.
  Color out(5.0f);
  sh.getEmission(out, samples()[0], 1.0f);
  expectColor(out, Color(0.0f), "emission");
  EXPECT_EQ(sh.calls(0), 0);
}

TEST(VolumeShaderProperties, ZeroExtinctionGivesNoOpacityWithoutTheExponential) {
  // An infinite step would make any exponential of a zero extinction not a number.
  const float inf = std::numeric_limits<float>::infinity();
  vstest::TestVolumeShader sh;
  sh.flags = VolumeFlag::kOpacityModulated;
  sh.setTexture(2, vstest::TestVolumeShader::constant(1.0f, 1.0f, 1.0f));
  sh.renderParams.smoketransp = -2.0f;
  Color out(5.0f);

  sh.opacityRamp = ramps().opacity.data();
  expectColor(sh.getOpacity(out, makeSample(0, 0, 20.0f / kEntries, Color(0.0f), Vector(0, 0, 0)),
                            inf),
              Color(0.0f), "ramp entry 0");
  sh.opacityRamp = nullptr;
  expectColor(sh.getOpacity(out, makeSample(0, 0, 0.0f, Color(0.0f), Vector(0, 0, 0)), inf),
              Color(0.0f), "value 0");
  // No opacity, so the modulating texture is not asked.
  EXPECT_EQ(sh.calls(2), 0);
  // The exponent is 0.5 * -2 * infinity, so the exponential vanishes and the opacity is 1. The
  // single texture call also shows that the zero count above was not due to an unbound texture.
  expectColor(sh.getOpacity(out, makeSample(0, 0, 0.5f, Color(0.0f), Vector(0, 0, 0)), inf),
              Color(1.0f), "value 0.5");
  EXPECT_EQ(sh.calls(2), 1);
}

TEST(VolumeShaderProperties, OpacityStaysInTheUnitRange) {
  vstest::TestVolumeShader sh;
  sh.renderParams.smoketransp = -2.0f;
  Color out(5.0f);
  struct Case {
    bool ramp;
    float v;
    float step;
  };
  // Positive ramp entries and negative smoke (an exponent above 0), up to the exponential's
  // saturation; and ordinary cases beside them.
  const Case cases[] = {
      {true, 30.0f / kEntries, 0.7f}, {true, 30.0f / kEntries, 1e6f}, {false, -0.5f, 0.7f},
      {false, -1e30f, 1.0f},          {false, 0.25f, 0.5f},          {true, 0.5f, 0.5f},
      {false, 1e30f, 1.0f},
  };
  for (const Case& c : cases) {
    // Cases without a ramp use smoketransp -2, so v = -0.5 at step 0.7 has exponent +0.7, and v =
    // 0.25 at step 0.5 has -0.25.
    sh.opacityRamp = c.ramp ? ramps().opacity.data() : nullptr;
    sh.getOpacity(out, makeSample(0, 0, c.v, Color(0.0f), Vector(0, 0, 0)), c.step);
    for (float o : {out.r, out.g, out.b}) {
      EXPECT_GE(o, 0.0f) << "v " << c.v << " step " << c.step;
      EXPECT_LE(o, 1.0f) << "v " << c.v << " step " << c.step;
    }
  }
  // The exact values where the formula leaves the range: no opacity.
  sh.opacityRamp = ramps().opacity.data();
  expectColor(sh.getOpacity(out, makeSample(0, 0, 30.0f / kEntries, Color(0.0f), Vector(0, 0, 0)),
                            0.7f),
              Color(0.0f), "positive entry");
  sh.opacityRamp = nullptr;
  expectColor(sh.getOpacity(out, makeSample(0, 0, -0.5f, Color(0.0f), Vector(0, 0, 0)), 0.7f),
              Color(0.0f), "negative smoke");
  // A modulating texture above 1 does not lift the opacity above 1.
  sh.flags = VolumeFlag::kOpacityModulated;
  sh.setTexture(2, vstest::TestVolumeShader::constant(3.0f, 0.5f, -1.0f));
  // Smoke of 1e30 saturates the opacity at 1, so the products are the texture's own 3, 0.5 and -1,
  // clamped to 1, 0.5 and 0.
  sh.getOpacity(out, makeSample(0, 0, 1e30f, Color(0.0f), Vector(0, 0, 0)), 1.0f);
  expectColor(out, Color(1.0f, 0.5f, 0.0f), "modulated");
}
