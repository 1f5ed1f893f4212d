// Building the segments of an atmospheric ray: the instances from the instance tree or clipped
// one by one, the selection by object flags and ray kind, the render cutter's intervals and the
// sorted segment list.
#include "SegmentBuilder.h"

#include <algorithm>
#include <cmath>

#include <lumo/Transform.h>

#include "Log.h"
#include "SolKDTree.h"
#include "VolumeFlags.h"

namespace {

using LumoUtils::Transform;
using LumoUtils::Vector;
using Illum = VolumeShader::Illuminator;

// Turns one ray into march contexts, one per stretch inside an instance's box and cutter.
// BuildSegments normalises the direction, takes the instances from the tree or clips them itself,
// and drops those the object flags exclude. The current instance then sits in the members shader
// and ray, which cutSegments, pushInterval and pushSegment share. Directions taken into a grid
// here are not renormalised, so a parameter means the same distance from the start in each
// directly clipped grid, and pushSegment can order nodes of different instances by t.
Vector add(const Vector& a, const Vector& b) { return Vector(a.x + b.x, a.y + b.y, a.z + b.z); }
Vector scale(const Vector& a, float s) { return Vector(a.x * s, a.y * s, a.z * s); }
Vector applyLinear(const Transform& t, const Vector& v) {
  return add(add(scale(t.m.f[0], v.x), scale(t.m.f[1], v.y)), scale(t.m.f[2], v.z));
}
Vector applyPoint(const Transform& t, const Vector& p) { return add(applyLinear(t, p), t.offs); }
Vector mix(const Vector& a, const Vector& b, float s) {
  return add(scale(a, 1.0f - s), scale(b, s));
}
Transform mix(const Transform& a, const Transform& b, float s) {
  Transform r;
  for (int i = 0; i < 3; ++i) r.m.f[i] = mix(a.m.f[i], b.m.f[i], s);
  r.offs = mix(a.offs, b.offs, s);
  return r;
}
float component(const RayVector& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }

// Clips [t, tEnd] to the box axis by axis, near plane by the sign of the direction.
void clipToBox(GridRay& ray, const LumoUtils::Box& box) {
  const float lo[3] = {box.pmin.x, box.pmin.y, box.pmin.z};
  const float hi[3] = {box.pmax.x, box.pmax.y, box.pmax.z};
  for (int a = 0; a < 3; ++a) {
    // A set bit means the ray runs down this axis and meets hi first: from 12 with inverse -1 in a
    // box 0 to 10, t becomes (10 - 12) x -1 = 2 and tEnd 12.
    const bool negative = (ray.dirSigns >> a & 1) != 0;
    const float o = component(ray.origin, a), inv = component(ray.invDirection, a);
    ray.t = std::max(ray.t, ((negative ? hi[a] : lo[a]) - o) * inv);
    ray.tEnd = std::min(ray.tEnd, ((negative ? lo[a] : hi[a]) - o) * inv);
  }
}

}  // namespace

SegmentBuilder::SegmentBuilder(IAtmosphericContext* forContext, Illum& illum, bool colour,
                               int samples)
    : wantColour(colour),
      noLighting(colour && samples != 0),
      illuminator(&illum),
      shader(nullptr),
      ray(),
      rayDepth(illum.getRayDepth()),
      count(0),
      head(nullptr),
      tail(nullptr),
      maxEnd(0.0f),
      rayFlag10(false),
      context(forContext) {}

bool SegmentBuilder::BuildSegments(VolumeShader* const* shaders, int shaderCount,
                                   const Vector& start, const Vector& end, float time) {
  const Vector D(end.x - start.x, end.y - start.y, end.z - start.z);
  const float L2 = D.x * D.x + D.y * D.y + D.z * D.z;
  // Written as a negation so that a NaN length ends here too, like lengths below 1e-6; true then
  // means no segments.
  if (!(L2 >= 1e-12f) || !std::isfinite(L2)) return true;
  const float L = std::sqrt(L2);
  const Vector d = scale(D, 1.0f / L);

  VolumeShaderBBoxIntersectEntry* entries = nullptr;
  int instances = shaders ? std::max(shaderCount, 0) : 0;
  if (shaderCount > kDirectInstances && context && context->enabled()) {
    int found = shaderCount;
    entries = shaderCount <= kSmallTreeQuery
                  ? context->collectRayPrimitives(&found, &start, &d, 0.0f, L,
                                                  illuminator->threadIndex)
                  : context->collectRayPrimitivesLarge(&found, &start, &d, 0.0f, L,
                                                       illuminator->threadIndex);
    if (!context->preallocate() && context->failed()) return false;
    // A tree that cannot answer leaves the instances to be clipped one by one.
    if (entries) instances = std::max(found, 0);
  }

  Transform worldToGrid;
  for (int i = 0; i < instances; ++i) {
    if (entries) {
      shader = entries[i].shader;
      if (!shader) continue;
      ray = entries[i].ray;
    } else {
      shader = shaders[i];
      if (!shader) continue;
      shader->getWorldToGrid(time, worldToGrid);
      ray.setRay(applyPoint(worldToGrid, start), applyLinear(worldToGrid, d));
      ray.t = 0.0f;
      ray.tEnd = L;
      ray.step = 0.0f;
      clipToBox(ray, shader->gridBox);
      // Missed or only grazed (also a ray that is not a number).
      if (ray.t > ray.tEnd * 1.000001f || !(ray.tEnd - ray.t >= 1e-6f)) continue;
    }
    const int objectFlags = shader->objectFlags;
    if (!wantColour && (objectFlags & ObjectFlag::kNoShadows)) continue;
    if (illuminator->rayTypeFlags & objectFlags) continue;
    illuminator->setShader(shader);
    const int rayFlags = illuminator->rayKindFlags;
    if (rayFlags & Illum::kRayThisVolume) rayFlag10 = true;
    if ((rayFlags & Illum::kRaySecondary) && !(objectFlags & ObjectFlag::kGIGenerate) &&
        !(rayFlags & Illum::kRaySeesVolumesNoGI))
      continue;
    if (shader->cutter)
      cutSegments(start, d, time);
    else
      pushSegment();
  }
  return count == 0;
}

// Walks the cutter hits in order, with b the start of the open stretch in shifted parameters. For
// ray.t 2, tEnd 8 and hits at 5 (kind 1) and 8 (kind 2) it pushes [4, 7]; inverted, the kinds swap
// and it pushes [2, 4] and [7, 8].
void SegmentBuilder::cutSegments(const Vector& start, const Vector& dir, float time) {
  const SOLUtils::SolKDTree* cutter = shader->cutter;
  const bool invert = (shader->flags & VolumeFlag::kInvertCutter) != 0;
  const Transform toCutter = shader->renderParams.moblur
                                 ? mix(shader->cutterInverse[0], shader->cutterInverse[1], time)
                                 : shader->cutterInverse[0];
  // Kept apart because pushInterval overwrites ray.t and ray.tEnd.
  const float t0 = ray.t, t1 = ray.tEnd;
  // One unit back along the ray: a cutter parameter is the ray parameter plus 1.
  SOLUtils::SolKDTree::Ray r;
  r.set(applyPoint(toCutter, add(start, scale(dir, -1.0f))), applyLinear(toCutter, dir), t0,
        1e18f);
  float b = t0 + 1.0f;
  const float e = t1 + 1.0f;
  // Inverted, the ray counts as kept from the start, so a cutter without hits leaves the whole
  // stretch; otherwise such a cutter yields nothing.
  int inside = invert ? 2 : 0;
  int previousSide = 0;
  SOLUtils::SolKDTree::Skip skip(-1);
  for (int j = 0;; ++j) {
    int kind = 0;
    const int hitIndex = cutter->root.intersectRay(cutter, r, &skip, time, &kind);
    if (hitIndex < 0) break;
    const float hit = r.tmax;
    if (j > kCutterHits - 10)
      logMessage("#BuildSegments: potential infinite loop gmaxt:%g trg:%d\n", hit, hitIndex);
    if (j >= kCutterHits) break;
    int side = kind;
    if (invert && (side == 1 || side == 2)) side = 3 - side;
    if (side == 1) {
      // Only the first of several entries in a row sets the start: entries at 4 and 5 keep b at 4.
      if (previousSide != 1) b = hit;
      inside = 1;
    } else if (side == 2) {
      // Clamped to the box stretch, so an exit hit before t0 gives an empty interval that
      // pushInterval drops. Of two exits in a row, the second pushes the part between them.
      pushInterval(std::max(b - 1.0f, t0), std::min(hit, e) - 1.0f);
      inside = 0;
      b = hit;
    }
    previousSide = side;
    if (hit >= e) break;
    float from = hit;
    // A hit that makes no progress would leave tmin where it is, so tmin is nudged on by a
    // millionth of the hit.
    if (!(hit > r.tmin)) {
      logMessage("#BuildSegments: potential infinite loop mint>=maxt: %g %g \n", r.tmin, hit);
      from = r.tmin + hit * 1e-6f;
    }
    r.tmin = from;
    r.tmax = 1e18f;
    skip.index = hitIndex;
  }
  // A stretch still open runs to the box exit; if it was opened beyond that exit, from is not
  // below to and nothing is pushed.
  if (inside) pushInterval(std::max(b - 1.0f, t0), e - 1.0f);
}

void SegmentBuilder::pushInterval(float from, float to) {
  if (!(from < to) || !(to > 0.0f)) return;
  ray.t = from;
  ray.tEnd = to;
  pushSegment();
}

void SegmentBuilder::pushSegment() {
  RayMarchContext* node = pool.allocate(1);
  if (!node) return;
  ++count;
  // init copies the ray, so the next interval may reuse the member; it leaves next, opacity and
  // emission alone, hence the lines below.
  node->init(ray, shader, true);
  node->next = nullptr;
  node->opacity = LumoUtils::AColor(0.0f);
  node->emission = LumoUtils::AColor(0.0f);
  uint32_t f = 0;
  if (wantColour) {
    const int rayFlags = illuminator->rayKindFlags;
    const bool indirect =
        (rayFlags & Illum::kRayIndirect) && !(rayFlags & Illum::kRaySeesVolumesNoGI);
    // An indirect ray at depth 3 with bounces 2 gets no kShading, even if the object generates GI.
    const bool noGI = !(shader->objectFlags & ObjectFlag::kGIGenerate) ||
                      rayDepth > shader->renderParams.bounces;
    if (!(indirect && noGI)) f |= RayMarchContext::kShading;
  }
  if (noLighting) f |= RayMarchContext::kNoLighting;
  node->flags = f;

  // Without colour the list is unsorted: nodes go to the front and tail stays null.
  if (!wantColour) {
    node->next = head;
    head = node;
  } else if (!head || node->t < head->t) {
    node->next = head;
    head = node;
    if (!tail) tail = node;
  } else if (tail->t <= node->t) {
    tail->next = node;
    tail = node;
  } else {
    // Here head->t <= node->t < tail->t, so the walk stops before tail and tail stays valid. Equal
    // starts keep the order in which they were pushed.
    RayMarchContext* at = head;
    while (at->next && at->next->t <= node->t) at = at->next;
    node->next = at->next;
    at->next = node;
  }
  maxEnd = std::max(maxEnd, node->tEnd);
}
