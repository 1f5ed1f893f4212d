// The isosurface of the surface channel: the first accepted crossing along a ray segment, found
// by a double-precision march and refined by regula falsi or bisection; whether a world point
// lies under the surface; a direction bent by the surface gradient.
#include <cmath>

#include <lumo/VectorMath.h>

#include "cache/SolvaneFrameData.h"
#include "VolumeShader.h"

using LumoUtils::Vector;

namespace {

// Answers surface questions by comparing one sampled channel with a threshold. findIsosurfaceHit
// clips the ray context to the grid box and walks it until the value changes sides of the level,
// then hands the bracketing interval to searchIsosurfaceRoot and the resulting normal to
// orientIsosurfaceNormal. The context carries the state between them: ctx.t and ctx.tEnd hold the
// bracket going in, and ctx.tEnd holds the hit coming out. isUnderSurface and bendRayByGradient
// stand apart from the march and share only its sampling calls.
enum : unsigned { kLeaving = 1, kEntering = 2 };
enum : int { kSurfaceRequest = 1 << VolumeShader::kSlotSurface };

float component(const RayVector& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }
float& component(Vector& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

// The sum is formed in double and rounded to float once per coordinate, so the double parameter of
// the march keeps its precision.
Vector pointAt(const RayMarchContext& ctx, double t) {
  return Vector(float(ctx.origin.x + t * ctx.direction.x), float(ctx.origin.y + t * ctx.direction.y),
                float(ctx.origin.z + t * ctx.direction.z));
}

// Meaningful only for a real change of side: with two equal flags the test falls through to
// kEntering.
bool accepts(unsigned sides, bool wasInside, bool nowInside) {
  return (sides & (wasInside && !nowInside ? kLeaving : kEntering)) != 0;
}

// The face normal of a box face on axis: sign for a direction component <= 0, -sign otherwise.
Vector faceNormal(int axis, float directionComponent, float sign) {
  Vector n(0.0f, 0.0f, 0.0f);
  component(n, axis) = directionComponent <= 0.0f ? sign : -sign;
  return n;
}

// The ray parameter of the first integer plane on each axis strictly beyond u; 1e30 when none.
double nextCellBoundary(const RayMarchContext& ctx, double u) {
  double best = 1e30;
  for (int a = 0; a < 3; ++a) {
    const double d = component(ctx.direction, a);
    if (d == 0.0) continue;
    const double o = component(ctx.origin, a), inv = component(ctx.invDirection, a);
    const double p = o + u * d;
    double b = d > 0.0 ? std::ceil(p) : std::floor(p);
    // With origin 0, direction 1 and u = 2, ceil gives 2 and at equals u, so the branch below
    // moves on to plane 3.
    double at = (b - o) * inv;
    // A sample on a boundary looks one plane further, so no boundary is ever stepped over.
    if (!(at > u)) {
      b += d > 0.0 ? 1.0 : -1.0;
      at = (b - o) * inv;
    }
    if (at > 0.0 && at < 1e30 && at > u && at < best) best = at;
  }
  return best;
}

}  // namespace

float VolumeShader::surfaceValueAt(const Vector& p, int interpolation, float time,
                                   DisplacementSample* displacement) {
  VolumeSample s;
  sample(p, s, kSurfaceRequest, displacement, time, interpolation);
  return s.values[kSlotSurface];
}

bool VolumeShader::findIsosurfaceHit(RayMarchContext& ctx, Vector* normal, unsigned sides,
                                     float step, int interpolation, bool stopAtCells, float time,
                                     int* startsInside) {
  if (!(step > 0.0f) || std::isnan(ctx.t) || std::isnan(ctx.tEnd)) return false;

  // Clip to the grid box, remembering the axes of entry and exit.
  int entryAxis = -1, exitAxis = -1;
  const float boxMin[3] = {gridBox.pmin.x, gridBox.pmin.y, gridBox.pmin.z};
  const float boxMax[3] = {gridBox.pmax.x, gridBox.pmax.y, gridBox.pmax.z};
  for (int a = 0; a < 3; ++a) {
    const bool negative = (ctx.dirSigns >> a & 1) != 0;
    const float o = component(ctx.origin, a), inv = component(ctx.invDirection, a);
    const float tNear = ((negative ? boxMax[a] : boxMin[a]) - o) * inv;
    const float tFar = ((negative ? boxMin[a] : boxMax[a]) - o) * inv;
    // Written so that a NaN reaches t or tEnd and is refused below.
    if (!(tNear <= ctx.t)) {
      ctx.t = tNear;
      entryAxis = a;
    }
    if (!(tFar >= ctx.tEnd)) {
      ctx.tEnd = tFar;
      exitAxis = a;
    }
    if (ctx.t >= ctx.tEnd) return false;
  }
  if (!std::isfinite(ctx.t) || !std::isfinite(ctx.tEnd)) return false;
  for (int a = 0; a < 3; ++a)
    if (!std::isfinite(component(ctx.origin, a)) || !std::isfinite(component(ctx.direction, a)))
      return false;

  const float level = renderParams.surflevel;
  const float startValue = surfaceValueAt(pointAt(ctx, ctx.t), -1, time, nullptr);
  // A value equal to the level counts as outside, here and at each later sample.
  bool inside = startValue > level;
  if (startsInside) *startsInside = inside ? 1 : 0;

  // Needs the box to have cut the segment: a ray that starts within the box, already under the
  // surface, has entered nothing yet.
  if (entryAxis >= 0 && inside && (sides & kEntering)) {
    if (normal) *normal = faceNormal(entryAxis, component(ctx.direction, entryAxis), 1.0f);
    ctx.tEnd = ctx.t;
    return true;
  }

  // A step below the float resolution of positions in the box would never move the samples.
  double extent = 1.0;
  for (int a = 0; a < 3; ++a)
    extent = std::fmax(extent, std::fmax(std::fabs(boxMin[a]), std::fabs(boxMax[a])));
  const double stepLength =
      double(step) * std::sqrt(double(ctx.direction.x) * ctx.direction.x +
                               double(ctx.direction.y) * ctx.direction.y +
                               double(ctx.direction.z) * ctx.direction.z);
  // 16777216 is 2^24, the precision of a float. A box reaching to 1024 therefore needs a step
  // length of at least 1024 / 2^24, about 0.00006.
  if (!(stepLength * 16777216.0 >= extent)) return false;

  const double t0 = ctx.t, tEnd = ctx.tEnd;
  const double n = std::trunc((tEnd - t0) / step);
  double u = t0, v = t0 + step;
  float h = startValue;
  bool first = true;
  for (;;) {
    const double A = stopAtCells ? nextCellBoundary(ctx, u) : 1e30;
    const double m = A < v ? A : v;
    // Only a regular step moves v on, so stops at cells add samples without shifting the regular
    // ones. From 0 with step 0.8, direction 1 and planes at whole numbers, the samples fall at
    // 0.8, 1, 1.6, 2, 2.4.
    if (A >= v) v += step;
    if (!(m > u)) return false;  // the march no longer advances
    if (m > tEnd) break;
    const float value = surfaceValueAt(pointAt(ctx, m), interpolation, time, nullptr);
    const bool now = value > level;
    if (now != inside) {
      if (accepts(sides, inside, now)) {
        ctx.t = float(u);
        ctx.tEnd = float(m);
        searchIsosurfaceRoot(ctx, h, value, normal, interpolation, time);
        orientIsosurfaceNormal(ctx, normal, sides);
        return true;
      }
      // A crossing in an unwanted direction still flips the state, so the next crossing is judged
      // from the correct side.
      inside = now;
      // If the very first sample makes a refused crossing, the reported start side becomes the
      // side after it.
      if (first && startsInside) *startsInside = inside ? 1 : 0;
    }
    first = false;
    h = value;
    u = m;
  }

  // The end of the box.
  const float endValue = surfaceValueAt(pointAt(ctx, tEnd), interpolation, time, nullptr);
  // The last sample usually falls short of tEnd, so a crossing in the remaining piece shows up
  // only here.
  const bool atEnd = endValue > level;
  if (atEnd != inside && accepts(sides, inside, atEnd)) {
    ctx.t = float(t0 + n * step);
    searchIsosurfaceRoot(ctx, h, endValue, normal, interpolation, time);
    orientIsosurfaceNormal(ctx, normal, sides);
    return true;
  }
  // Still under the surface where the box cut the ray: the exit face closes the surface, and
  // ctx.tEnd already holds its parameter.
  if (exitAxis >= 0 && atEnd && (sides & kLeaving)) {
    if (normal) *normal = faceNormal(exitAxis, component(ctx.direction, exitAxis), -1.0f);
    return true;
  }
  return false;
}

// Acts only when exactly one side is requested; with both, either orientation is valid and the
// normal stays as found.
void VolumeShader::orientIsosurfaceNormal(const RayMarchContext& ctx, Vector* normal,
                                          unsigned sides) const {
  if (!normal) return;
  const Vector d = ctx.direction.xyz();
  const float F = dot(d, *normal);
  if ((sides == kEntering && F > 0.0f) || (sides == kLeaving && F < 0.0f)) {
    const float dd = dot(d, d);
    // Mirrors the part along the ray and keeps the length; d need not be unit. For d = (0,0,2) and
    // normal (0.6,0,0.8), F = 1.6 and dd = 4, giving (0.6,0,-0.8).
    if (dd > 0.0f) *normal = *normal - d * (2.0f * F / dd);
  }
}

// Expects a and b to be the values at ctx.t and ctx.tEnd. Narrows that interval in at most 20
// passes, stores the root in ctx.tEnd and returns it unrounded.
double VolumeShader::searchIsosurfaceRoot(RayMarchContext& ctx, float a, float b, Vector* normal,
                                          int interpolation, float time) {
  const double level = renderParams.surflevel;
  double lo = ctx.t, hi = ctx.tEnd;
  double fa = a, fb = b;
  double g = hi;
  DisplacementSample displacement;
  bool sampled = false;

  // True when the end values do not enclose the level; the end whose value is nearer to it is then
  // taken, without sampling.
  if ((fa < level) != (fb > level)) {
    g = std::fabs(level - fa) >= std::fabs(level - fb) ? hi : lo;
  } else {
    const bool up = fb > fa;
    const double tolerance = std::fabs(fb - fa) * 1e-6;
    bool falsi = true;
    for (int pass = 0; pass < 20 && fa != fb; ++pass) {
      const double m = falsi ? (level - fa) / (fb - fa) : 0.5;
      g = lo + (hi - lo) * m;
      const double r = surfaceValueAt(pointAt(ctx, g), interpolation, time, &displacement);
      sampled = true;
      if (std::fabs(r - level) < tolerance) break;
      // Interpolation continues only while the sample lies close to the straight line. With fa =
      // 0.2, fb = 1 and level 0.5, m is 0.375; a sample of 0.6 sits at 0.5 on that line, off by
      // 0.125 against a limit of 0.1125, so the next pass bisects.
      falsi = std::fmin(m, 1.0 - m) * 0.3 > std::fabs((r - fa) / (fb - fa) - m);
      if ((r > level) == up) {
        hi = g;
        fb = r;
      } else {
        lo = g;
        fa = r;
      }
    }
  }
  ctx.tEnd = float(g);

  if (normal) {
    Vector grad;
    // The last sample was taken at g itself, so its displacement can be reused for the gradient
    // there.
    sampleGradient(grad, pointAt(ctx, g), sampled ? &displacement : nullptr, kSlotSurface, time);
    if (grad.x == 0.0f && grad.y == 0.0f && grad.z == 0.0f) {
      const Vector d = ctx.direction.xyz();
      *normal = fa < fb ? d : -d;
    } else {
      *normal = -LumoUtils::normalize(grad);
    }
  }
  return g;
}

// Tests against a fixed 0.99 rather than surflevel. With a frame the value comes from the frame's
// channels, otherwise from this shader's own sampler.
bool VolumeShader::isUnderSurface(SolvaneFrameData* frame, const Vector& world, float time) {
  LumoUtils::Transform w2g;
  getWorldToGrid(time, w2g);
  const Vector q = w2g.m.f[0] * world.x + w2g.m.f[1] * world.y + w2g.m.f[2] * world.z + w2g.offs;
  float value = 0.0f;
  if (frame) {
    frame->getChannel(1);
    const float at[3] = {q.x, q.y, q.z};
    frame->sampleChannels(at, 1, 1, &value);
  } else {
    value = surfaceValueAt(q, -1, time, nullptr);
  }
  return value > 0.99f;
}

bool VolumeShader::bendRayByGradient(const Vector& p, Vector& d, float x, float time) {
  Vector g;
  sampleGradient(g, p, nullptr, kSlotSurface, time);
  if (g.x == 0.0f && g.y == 0.0f && g.z == 0.0f) return false;
  const float k = x * renderParams.hhfactor;
  // Removes the part of g along d, which assumes d has unit length. For d = (1,0,0), g = (3,4,0)
  // and k = 0.1, bent is (1,0.4,0).
  const Vector bent = d + (g - d * dot(d, g)) * k;
  const float len = LumoUtils::length(bent);
  // A bend that leaves no direction keeps the old one.
  if (!(len > 0.0f) || !std::isfinite(len)) return false;
  const Vector unit = bent * (1.0f / len);
  const Vector delta = d - unit;
  d = unit;
  // Reports only changes longer than 0.001, yet d has been replaced even when this returns false.
  return dot(delta, delta) > 1e-6f;
}
