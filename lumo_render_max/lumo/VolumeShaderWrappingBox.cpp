// The wrapping box primitive of the volume instance tree: construction, its box and its
// allocator.
#include "VolumeShaderWrappingBox.h"

#include <sol_alloc.h>

VolumeShaderWrappingBox::VolumeShaderWrappingBox()
    : box(LumoUtils::Vector(0, 0, 0), LumoUtils::Vector(0, 0, 0)) {
  worldToGrid.m.f[0] = LumoUtils::Vector(1, 0, 0);
  worldToGrid.m.f[1] = LumoUtils::Vector(0, 1, 0);
  worldToGrid.m.f[2] = LumoUtils::Vector(0, 0, 1);
  worldToGrid.offs = LumoUtils::Vector(0, 0, 0);
}

VolumeShaderWrappingBox::~VolumeShaderWrappingBox() = default;

void VolumeShaderWrappingBox::getBBox(LumoUtils::Box& out) { out = box; }

void* VolumeShaderWrappingBox::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return lumalloc(size);
}

void VolumeShaderWrappingBox::operator delete(void* p) noexcept { lufree(p); }
