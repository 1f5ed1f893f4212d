// The atmospheric walks over a ray's segments: the colour walk compositing every step, the
// stochastic colour walk shading a fixed number of points at stratified transmittance
// thresholds, and the alpha walk of shadow rays with its multiple-scattering estimate.
#include "AtmosphericShading.h"

#include <algorithm>
#include <cmath>

#include <lumo/AColor.h>

#include "FastMath.h"
#include "Log.h"
#include "VolumeFlags.h"

namespace {

using LumoUtils::AColor;
using LumoUtils::Color;
using Illum = VolumeShader::Illuminator;

// This bounds the passes since the last segment start, not the whole walk, so many segments do not
// use it up together.
constexpr int kWalkPasses = 1000000;
// The alpha walk applies this limit to each segment by itself.
constexpr int kAlphaMarches = 1000000;
constexpr int kOutputBits = 0x7fff;
constexpr int kDepthOutput = 0x2000;
constexpr int kTagOutput = 0x4000;

float largest(const AColor& c) { return std::max({c.r, c.g, c.b}); }
// Opacity above 1 gives 0 instead of a negative transmittance, which would flip the sign of later
// contributions.
float clear(float o) { return std::max(1.0f - o, 0.0f); }

// The segments' common walk: always the active segment furthest behind, a segment started
// when it is the furthest behind. onPass runs at every pass, use(segment) at every step and
// returns false to end the walk. False when a start position ran out of passes.
template <class OnPass, class Use>
bool walkSegments(SegmentBuilder& b, Illum& illum, float time, OnPass onPass, Use use) {
  BlockPool<RayMarchContext*> pointers;
  uint32_t capacity = uint32_t(std::max(b.count, 1));
  RayMarchContext** active = pointers.allocate(capacity);
  if (!active) {
    // Without room for every segment the walk goes on with the inline entries.
    capacity = BlockPool<RayMarchContext*>::kItems;
    active = pointers.allocate(capacity);
  }
  uint32_t activeCount = 0;
  // Segments are started in list order and the walk looks no further than the head, so it relies
  // on the list being ordered by start position.
  RayMarchContext* pending = b.head;

  // When a march fails, the step is emptied and the segment marked done. The caller's use then
  // sees one harmless empty step before the segment is dropped.
  auto march = [&](RayMarchContext& s, bool start) {
    illum.setShader(s.shader);
    if (!s.shader->marchRay(s, illum, time, start, nullptr)) {
      s.opacity = AColor(0.0f);
      s.emission = AColor(0.0f);
      s.flags |= RayMarchContext::kDone;
    }
  };

  int passes = 0;
  while (activeCount > 0 || pending) {
    if (++passes > kWalkPasses) return false;
    onPass();
    uint32_t best = 0;
    for (uint32_t i = 1; i < activeCount; ++i)
      if (active[i]->t < active[best]->t) best = i;
    const float F = pending ? pending->t : b.maxEnd;
    // The comparison is strict: at equal positions an active segment steps before the next one
    // starts.
    if (pending && (activeCount == 0 || F < active[best]->t)) {
      RayMarchContext* s = pending;
      pending = pending->next;
      passes = 0;
      if (activeCount == capacity) continue;  // no room: the segment is left out
      active[activeCount++] = s;
      march(*s, true);
      // The first step is marched but not used yet; it waits until its segment is the furthest
      // behind, which keeps the steps of overlapping segments in order along the ray.
      continue;
    }
    RayMarchContext& s = *active[best];
    // The step was marched on an earlier pass. It is used first and the segment moved on
    // afterwards, so t belongs to the step being used.
    if (!use(s)) return true;
    if (s.flags & RayMarchContext::kDone)
      active[best] = active[--activeCount];
    else
      march(s, false);
  }
  return true;
}

int outputFlags(const Illum& illum) {
  int f = illum.elementFlags;
  // The tag output needs the depth sum, because finishOutputs divides that sum by alpha when the
  // tag is asked for.
  if (f & kTagOutput) f |= kDepthOutput;
  return f;
}

// The depth output of a step: opacity.g x t with volzdepth, else 0.
void writeDepth(Illum& illum, const RayMarchContext& s) {
  const float v = s.shader->renderParams.volzdepth ? s.opacity.g * s.t : 0.0f;
  AColor& out = *illum.output(kDepthOutput);
  out.r = out.g = out.b = v;
}

// acc[bit] += output(bit) x w for the output bits of f.
void accumulate(AColor* acc, Illum& illum, int f, const AColor& w) {
  if (!(f & kOutputBits)) return;
  for (int n = 0; n < Illum::kOutputs; ++n) {
    if (!(f & (1 << n))) continue;
    const AColor& o = *illum.output(1 << n);
    acc[n] = AColor(acc[n].r + o.r * w.r, acc[n].g + o.g * w.g, acc[n].b + o.b * w.b,
                    acc[n].a + o.a * w.a);
  }
}

// Index 13 is the depth output's bit. Its green sum is divided by alpha to give a mean depth:
// steps of opacity 0.5 at t 10 and 20 add 5 and 5, and 10 / 0.75 is about 13.3. The division is
// skipped at zero alpha.
void finishOutputs(AColor* acc, Illum& illum, int f, const Color& alpha, float factor) {
  if ((f & kTagOutput) && alpha.g != 0.0f) acc[13].g /= alpha.g;
  if (!(f & kOutputBits)) return;
  for (int n = 0; n < Illum::kOutputs; ++n)
    if (f & (1 << n))
      *illum.output(1 << n) = AColor(acc[n].r * factor, acc[n].g * factor, acc[n].b * factor,
                                     acc[n].a * factor);
}

float giFactor(const Illum& illum, const VolumeShader& s) {
  return (illum.rayKindFlags & Illum::kRayIndirect) ? s.renderParams.giGenerateMultiplier : 1.0f;
}

}  // namespace

// Front-to-back compositing from the transmittance that alpha leaves. Two steps of opacity 0.5 and
// emission 1 give 1 + 0.5 = 1.5, with 0.25 still passing, so alpha ends at 0.75. When the passes
// run out, what was gathered so far is kept.
Color shadeSegmentsColour(SegmentBuilder& b, Color& alpha, Illum& illum, float time) {
  AColor T(clear(alpha.r), clear(alpha.g), clear(alpha.b), 1.0f);
  Color C(0.0f);
  AColor acc[Illum::kOutputs];
  for (AColor& a : acc) a = AColor(0.0f);
  illum.transmittance = T;
  const int f = outputFlags(illum);

  const bool finished = walkSegments(
      b, illum, time, [&] { ++illum.seed; },
      [&](RayMarchContext& s) {
        const AColor& o = s.opacity;
        AColor& e = s.emission;
        if (!(o.r > 0.0f || o.g > 0.0f || o.b > 0.0f || e.r > 0.0f || e.g > 0.0f || e.b > 0.0f))
          return true;
        VolumeShader& shader = *s.shader;
        const AColor a(clear(o.r), clear(o.g), clear(o.b), 1.0f);
        const float g = giFactor(illum, shader);
        if (shader.flags & VolumeFlag::kAtmosphere) illum.attenuateEmission(e, s);
        // The weight uses the transmittance in front of the step; the step's own opacity dims only
        // what lies behind it, so T is updated after the sums.
        const AColor w(T.r * g, T.g * g, T.b * g, T.a * g);
        C = Color(C.r + e.r * w.r, C.g + e.g * w.g, C.b + e.b * w.b);
        illum.addLightResult(w);
        if (f & kDepthOutput) writeDepth(illum, s);
        accumulate(acc, illum, f, w);
        T = AColor(T.r * a.r, T.g * a.g, T.b * a.b, T.a);
        illum.transmittance = T;
        if (largest(T) < shader.renderParams.stoptransp) {
          // Below the cut-off the rest counts as opaque: zero here makes alpha exactly 1, so
          // nothing behind shines through.
          T = AColor(0.0f);
          return false;
        }
        return true;
      });
  if (!finished)
    logMessage("#::Shade - color cycle! pt:%f %f \n", illum.screenX, illum.screenY);

  alpha = Color(clear(T.r), clear(T.g), clear(T.b));
  finishOutputs(acc, illum, f, alpha, 1.0f);
  return C;
}

// Walks the opacity alone and shades where the transmittance falls past one of n thresholds, each
// standing for 1/n of the result. Expensive shading is thus bounded by the sample count, not by
// the number of steps.
Color shadeSegmentsColourStochastic(SegmentBuilder& b, Color& alpha, Illum& illum, float time,
                                    int samples) {
  const int n = std::max(samples, 1);
  // The thresholds are (h - k) / n for k from 0. With four samples and a draw of 0.5 they are
  // 0.875, 0.625, 0.375 and 0.125, one in each quarter.
  const float h = illum.getRandom() + float(n - 1);
  const float inv = 1.0f / float(n);
  AColor T(clear(alpha.r), clear(alpha.g), clear(alpha.b), 1.0f);
  Color C(0.0f);
  AColor acc[Illum::kOutputs];
  for (AColor& a : acc) a = AColor(0.0f);
  illum.transmittance = T;
  const int f = outputFlags(illum);
  int k = 0;
  float m = largest(T);
  bool opaque = false;

  walkSegments(
      b, illum, time, [] {},
      [&](RayMarchContext& s) {
        const AColor& o = s.opacity;
        // Steps without opacity cannot cross a threshold, so one that merely emits adds nothing in
        // this walk.
        if (!(o.r > 0.0f || o.g > 0.0f || o.b > 0.0f)) return true;
        VolumeShader& shader = *s.shader;
        T = AColor(T.r * clear(o.r), T.g * clear(o.g), T.b * clear(o.b), T.a);
        illum.transmittance = T;
        m = largest(T);
        bool shaded = false;
        // A dense step can pass several thresholds. With the four above, a drop from 1 to 0.3
        // passes three; the point is shaded once and its result added three times.
        while (m <= (h - float(k)) * inv) {
          if (!shaded) {
            shaded = true;
            ++illum.seed;
            // A sample stands for a fully opaque point, as the step's real opacity is already in T
            // and in the number of thresholds passed.
            s.opacity = AColor(1.0f, 1.0f, 1.0f, s.opacity.a);
            // A segment that shades nothing for this ray (no shading flag) stays dark.
            if (s.flags & RayMarchContext::kShading) {
              illum.setShader(&shader);
              shader.shadePoint(s, illum, time, true);
            } else {
              s.emission = AColor(0.0f);
            }
            if (shader.flags & VolumeFlag::kAtmosphere) illum.attenuateEmission(s.emission, s);
            const float g = giFactor(illum, shader);
            s.emission = AColor(s.emission.r * g, s.emission.g * g, s.emission.b * g,
                                s.emission.a * g);
          }
          const AColor& e = s.emission;
          C = Color(C.r + e.r, C.g + e.g, C.b + e.b);
          // Samples are added at full weight here and scaled by 1/n together after the walk.
          illum.addLightResult(AColor(1.0f));
          if (f & kDepthOutput) writeDepth(illum, s);
          accumulate(acc, illum, f, AColor(1.0f));
          if (++k == n) return false;
        }
        if (m < shader.renderParams.stoptransp) {
          opaque = true;
          return false;
        }
        return true;
      });

  // Reaching the cut-off counts as all samples taken, so alpha becomes 1. Otherwise alpha is the
  // share of thresholds passed, 3/4 in the case above, and the same in the three channels.
  const int c = opaque ? n : k;
  alpha = Color(float(c) * inv);
  if (c > 0) {
    C = Color(C.r * inv, C.g * inv, C.b * inv);
    illum.scaleLightResults(inv, inv, m);
  }
  if (c > 0) finishOutputs(acc, illum, f, alpha, inv);
  return C;
}

// Alpha walk for shadow rays. Segments are marched one after another, because products and sums of
// opacity do not depend on their order. Plain segments multiply into T, scattering ones add to S
// and W, and the two parts are joined at the end. The shadow bit stays set in illum.
int shadeSegmentsAlpha(SegmentBuilder& b, Color& alpha, Illum& illum, float time,
                       bool ownShadow) {
  illum.rayKindFlags |= Illum::kRayShadow;
  const bool s = b.rayFlag10 && !ownShadow;
  Color T(clear(alpha.r), clear(alpha.g), clear(alpha.b));
  float S[3] = {0.0f, 0.0f, 0.0f}, W[3] = {0.0f, 0.0f, 0.0f};

  for (RayMarchContext* seg = b.head; seg; seg = seg->next) {
    VolumeShader& shader = *seg->shader;
    const VolumeRenderParams& rp = shader.renderParams;
    const float e = b.rayFlag10 ? 1.0f : rp.shad_strength;
    illum.setShader(&shader);
    const bool scattering = rp.noscatter == 3 || (rp.noscatter == 2 && b.rayFlag10);
    if (!scattering) {
      float H[3] = {1.0f, 1.0f, 1.0f};
      bool start = true;
      for (int calls = 0; calls < kAlphaMarches; ++calls) {
        if (!shader.marchRay(*seg, illum, time, start, nullptr)) break;
        start = false;
        const float o[3] = {seg->opacity.r, seg->opacity.g, seg->opacity.b};
        // The strength scales the opacity before it is applied: opacity 0.4 at strength 0.5 lets
        // 0.8 through.
        for (int c = 0; c < 3; ++c) H[c] *= std::max(1.0f - e * o[c], 0.0f);
        // The test looks at this segment's own transmittance; once its clearest channel is below
        // the cut-off, the remaining segments cannot change the answer.
        if (std::max({H[0], H[1], H[2]}) < rp.stoptransp) {
          alpha = Color(1.0f);
          return 1;
        }
      }
      T = Color(T.r * H[0], T.g * H[1], T.b * H[2]);
      continue;
    }

    const float x = ownShadow ? rp.transfown : rp.transfext;
    const float q = x * x;
    // The accumulated opacity is divided by the square of the transparency, so 2 makes it count a
    // quarter. Near zero, u becomes 0 to avoid the division, while the bound q * limit shrinks as
    // well, so the early exit still catches dense segments.
    const float u = q > 1e-6f ? 1.0f / q : 0.0f;
    const float albedo[3] = {rp.diffuseColor.r, rp.diffuseColor.g, rp.diffuseColor.b};
    const float l = rp.stoptransp;
    float limit[3];
    // Solves the closing formula of this function for the extinction at which it falls to l. With
    // albedo 0.5, v 1 and l 0.01 this is log(50.5) / 0.5, about 7.84. A cut-off near zero gets a
    // bound that is practically out of reach.
    for (int c = 0; c < 3; ++c) {
      const float a = albedo[c];
      const float v = s ? a + 1.0f : 1.0f;
      if (!(l >= 1e-12f))
        limit[c] = 1e22f;
      else if (a <= 0.99f)
        limit[c] = std::log(((1.0f - a) * v + a * l) / l) / (1.0f - a);
      else
        limit[c] = v / l - 1.0f;
    }
    float O[3] = {0.0f, 0.0f, 0.0f};
    bool ended = false, start = true;
    for (int calls = 0; calls < kAlphaMarches; ++calls) {
      Color diffuse(0.0f);
      if (!shader.marchRay(*seg, illum, time, start, &diffuse)) {
        ended = true;
        break;
      }
      start = false;
      const float o[3] = {seg->opacity.r, seg->opacity.g, seg->opacity.b};
      const float dc[3] = {diffuse.r, diffuse.g, diffuse.b};
      bool beyond = true;
      for (int c = 0; c < 3; ++c) {
        O[c] += e * o[c];
        // W is the same sum as O, scaled and weighted by the diffuse colour, so W / S is later the
        // mean albedo by opacity: equal opacities with 0.5 and 0.9 give 0.7.
        W[c] += u * e * dc[c] * o[c];
        // This compares u * O with the limit without dividing. All three channels must be past it,
        // as one clear channel still lets light through.
        beyond = beyond && O[c] > q * limit[c];
      }
      if (beyond) {
        alpha = Color(1.0f);
        return 1;
      }
    }
    for (int c = 0; c < 3; ++c) S[c] += u * O[c];
    if (!ended)
      logMessage("#::Shade - alpha cycle! pt:%f %f t:%f\n", illum.screenX, illum.screenY,
                 seg->t);
  }

  const float M = std::max({S[0], S[1], S[2]});
  // A factor of 1 leaves the plain segments' result unchanged when nothing scattered.
  float f[3] = {1.0f, 1.0f, 1.0f};
  if (M > 0.0f && M >= 1e-12f) {
    for (int c = 0; c < 3; ++c) {
      // A channel without extinction has no albedo to speak of and passes everything.
      const float r = S[c] > 0.0f ? W[c] / S[c] : 0.0f;
      const float v = s ? r + 1.0f : 1.0f;
      const float x = S[c] * (1.0f - r);
      // Near an albedo of 1 both the numerator and the denominator of the general formula approach
      // zero, so its limit v / (S + 1) is used.
      if (r > 0.99f)
        f[c] = v / (S[c] + 1.0f);
      else if (x >= 12.0f)
        f[c] = 0.0f;
      else
        f[c] = (1.0f - r) * v / (fastExp(x) - r);
    }
  }
  alpha = Color(clear(T.r * f[0]), clear(T.g * f[1]), clear(T.b * f[2]));
  return 1;
}

// A null colour selects the shadow walk, which yields alpha alone. Otherwise colour comes in as
// the background and leaves with the volume composited over it. Without segments the result is 0,
// alpha is 0 and the background is untouched.
int shadeAtmosphericSegments(IAtmosphericContext* context, const LumoUtils::Vector& start,
                             const LumoUtils::Vector& end, Color* colour, Color& alpha,
                             Illum& illum, float time, VolumeShader* const* shaders,
                             int shaderCount, bool ownShadow, float power, int samples) {
  alpha = Color(0.0f);
  SegmentBuilder b(context, illum, colour != nullptr, samples);
  b.BuildSegments(shaders, shaderCount, start, end, time);
  if (b.count == 0) return 0;
  if (!colour) return shadeSegmentsAlpha(b, alpha, illum, time, ownShadow);

  Color c = b.noLighting ? shadeSegmentsColourStochastic(b, alpha, illum, time, samples)
                         : shadeSegmentsColour(b, alpha, illum, time);
  Color& out = *colour;
  // The background is dimmed before the power is applied, so the power shapes the volume's own
  // colour and not what is behind it.
  out = Color(clear(alpha.r) * out.r, clear(alpha.g) * out.g, clear(alpha.b) * out.b);
  if (power != 1.0f && alpha.r + alpha.g + alpha.b >= 1e-6f) {
    // Per unit alpha; a channel without alpha keeps its colour (the quotient has no value).
    float* ch[3] = {&c.r, &c.g, &c.b};
    const float a[3] = {alpha.r, alpha.g, alpha.b};
    // The colour is divided by alpha, raised and multiplied back, so coverage does not affect the
    // curve: colour 0.25 at alpha 0.5 with power 2 becomes 0.5 * 0.25 = 0.125.
    for (int i = 0; i < 3; ++i)
      if (a[i] > 1e-6f) *ch[i] = a[i] * std::pow(*ch[i] / a[i], power);
  }
  out = Color(out.r + c.r, out.g + c.g, out.b + c.b);
  return b.count;
}
