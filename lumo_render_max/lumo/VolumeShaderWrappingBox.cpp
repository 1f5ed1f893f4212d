// The wrapping box primitive of the volume instance tree: construction, its box and its
// allocator.
#include "VolumeShaderWrappingBox.h"

#include <sol_alloc.h>

#include "QNDRay.h"
#include "volume/GridRay.h"
#include "volume/VolumeShader.h"

namespace {
using LumoUtils::Vector;

// The columns f[0] to f[2] are weighted by the parts of v, without the offset. Directions need
// just this; a point gets worldToGrid.offs added by the caller.
Vector linear(const LumoUtils::Transform& t, const Vector& v) {
  const Vector* c = t.m.f;
  return Vector(c[0].x * v.x + c[1].x * v.y + c[2].x * v.z, c[0].y * v.x + c[1].y * v.y + c[2].y * v.z,
                c[0].z * v.x + c[1].z * v.y + c[2].z * v.z);
}
}  // namespace

VolumeShaderWrappingBox::VolumeShaderWrappingBox()
    : box(LumoUtils::Vector(0, 0, 0), LumoUtils::Vector(0, 0, 0)) {
  worldToGrid.m.f[0] = LumoUtils::Vector(1, 0, 0);
  worldToGrid.m.f[1] = LumoUtils::Vector(0, 1, 0);
  worldToGrid.m.f[2] = LumoUtils::Vector(0, 0, 1);
  worldToGrid.offs = LumoUtils::Vector(0, 0, 0);
}

VolumeShaderWrappingBox::~VolumeShaderWrappingBox() = default;

int VolumeShaderWrappingBox::intersect(LumoUtils::Ray& r, void* query, void*) {
  // The downcast below rests on this identity test: only a query that is the ray itself is taken
  // for a QNDRay.
  if (query != &r) return 0;
  QNDRay& ray = static_cast<QNDRay&>(r);
  QNDEntryList* list = ray.list;
  // Tested before any clipping, so the append further down has a free entry.
  if (list && list->count >= list->capacity) {
    ray.hitPrimitive = this;
    return 1;
  }
  // One bit per instance keeps it from being listed twice when the tree reaches it again. Index 70
  // is word 1, bit 6; an index past the bitmap is skipped like one already listed.
  const uint32_t bit = uint32_t(primitiveIndex);
  if (list && (bit / 64 >= list->bitmapWords || (list->bitmap[bit / 64] >> (bit % 64) & 1)))
    return 0;
  const Vector lo = linear(worldToGrid, ray.origin);
  GridRay g;
  // The direction is not normalised after the transform, so distances along the grid ray equal
  // those along the world ray and tNear and tFar need no scaling.
  g.setRay(Vector(lo.x + worldToGrid.offs.x, lo.y + worldToGrid.offs.y, lo.z + worldToGrid.offs.z),
           linear(worldToGrid, ray.direction));
  g.step = 0.0f;
  // Without a shader the box itself is the grid.
  const LumoUtils::Box& gridBox = shader ? shader->gridBox : box;
  float entry = list ? list->tNear : ray.tMin, exit = list ? list->tFar : ray.tMax;
  const bool hit = qndClip(g.origin.xyz(), g.invDirection.xyz(), g.dirSigns, gridBox, entry, exit);
  if (list) {
    // A crossing of 1e-6 or less, such as a grazed edge, is not listed and leaves its bit clear.
    if (hit && exit - entry > 1e-6f) {
      list->bitmap[bit / 64] |= uint64_t(1) << (bit % 64);
      g.t = entry;
      g.tEnd = exit;
      VolumeShaderBBoxIntersectEntry& e = list->entries[list->count++];
      e.shader = shader;
      e.wrappingBox = this;
      e.ray = g;
    }
    return 0;
  }
  if (!hit) return 0;
  ray.hitPrimitive = this;
  if (ray.flags & QNDRay::kFirstHit) {
    ray.tHit = 1e18f;
    ray.tMax = 1e18f;
    ray.tMin = 1e17f;
  }
  return 1;
}

void VolumeShaderWrappingBox::getBBox(LumoUtils::Box& out) { out = box; }

void* VolumeShaderWrappingBox::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return lumalloc(size);
}

void VolumeShaderWrappingBox::operator delete(void* p) noexcept { lufree(p); }
