// VolumeShaderLumo's life cycle, its primitive, shadeable and BSDF tables, the world box over
// the shutter, the light cache factory, release, and the thread buffers.
#include "VolumeShaderLumo.h"

#include <lumo/InterfaceIds.h>
#include <lumo/LumoContext.h>

#include "RayData.h"
#include "SolAlloc.h"
#include "SolGridLightCacheLumo.h"
#include "ThreadBuffer.h"
#include "volume/SolGridLightCacheBasic.h"
#include "sol_alloc.h"

namespace {

// Widens the box in place to hold p. The axes are reached by indexing from x, so this relies on x,
// y and z being adjacent floats. The two tests are independent because the first point put into an
// inverted box must set both ends.
void extend(LumoUtils::Box& box, const LumoUtils::Vector& p) {
  float* lo = &box.pmin.x;
  float* hi = &box.pmax.x;
  const float* v = &p.x;
  for (int a = 0; a < 3; ++a) {
    if (v[a] < lo[a]) lo[a] = v[a];
    if (v[a] > hi[a]) hi[a] = v[a];
  }
}

// The matrix is stored by columns: c[0] is where the grid's x axis goes, and the offset is added
// last.
LumoUtils::Vector apply(const LumoUtils::Transform& t, const LumoUtils::Vector& p) {
  const LumoUtils::Vector* c = t.m.f;
  return LumoUtils::Vector(c[0].x * p.x + c[1].x * p.y + c[2].x * p.z + t.offs.x,
                           c[0].y * p.x + c[1].y * p.y + c[2].y * p.z + t.offs.y,
                           c[0].z * p.x + c[1].z * p.y + c[2].z * p.z + t.offs.z);
}

}  // namespace

VolumeShaderLumo::VolumeShaderLumo()
    : threadBuffers(nullptr),
      threadBufferCount(0),
      geomGenerator(this),
      shadeInst(this),
      instanceShadeData(nullptr),
      renderer(nullptr) {
  const LumoUtils::Transform id = identityTransform();
  shadeInst.setTransforms(id, id);
}

VolumeShaderLumo::~VolumeShaderLumo() {
  const LumoUtils::Transform id = identityTransform();
  shadeInst.setTransforms(id, id);
  for (ThreadRayData& slot : rayData) freeThreadRayData(slot);
  resetThreadBuffers();
}

// The array is released with lufree, which runs no destructors, so each buffer is reset and
// destroyed by hand first. Clearing the pointer and count makes a second call harmless and makes
// newBSDF return null afterwards.
void VolumeShaderLumo::resetThreadBuffers() {
  if (threadBuffers) {
    for (int32_t i = 0; i < threadBufferCount; ++i) {
      threadBuffers[i].reset();
      threadBuffers[i].~ThreadBuffer();
    }
    lufree(threadBuffers);
  }
  threadBuffers = nullptr;
  threadBufferCount = 0;
}

// With a box spanning 0 to 10 in x, axis 0 and position 4 give 0 to 4 and 4 to 10. Any axis
// outside 0..2 leaves both outputs as the whole box, and position is not clamped to the box.
int VolumeShaderLumo::splitBBox(int axis, float position, LumoUtils::Box& lower,
                                LumoUtils::Box& upper) {
  lower = upper = worldBBox;
  if (axis >= 0 && axis < 3) {
    (&lower.pmax.x)[axis] = position;
    (&upper.pmin.x)[axis] = position;
  }
  return axis;
}

void VolumeShaderLumo::shadeSurface(LumoUtils::LumoContext&) {}

bool VolumeShaderLumo::canShade(LumoUtils::LumoContext&) { return true; }

void VolumeShaderLumo::bindContext(LumoUtils::LumoContext&) {}

PluginInterface* VolumeShaderLumo::newInterface(uint32_t id) {
  // The BSDF table is offered only in diffuse mode; other ids, and this one without the flag, go
  // to the base lookup.
  if (id == LumoUtils::kIdBSDF && (flags & VolumeFlag::kDiffuse))
    return static_cast<LumoUtils::BSDFInterface*>(this);
  return PluginBase::newInterface(id);
}

VolumeShader::ISolGridLightCache* VolumeShaderLumo::createLightCache() {
  // The basic cache stands in only while no renderer is set; a failed allocation of the
  // renderer-side cache returns null and does not fall back to it.
  if (!renderer) return newBasicLightCache();
  SolGridLightCacheLumo* c = nullptr;
  return SOLUtils::newObject(c) ? c : nullptr;
}

VolumeShader::ISolGridLightCache* VolumeShaderLumo::newBasicLightCache() {
  SolGridLightCacheBasic* c = nullptr;
  return SOLUtils::newObject(c) ? c : nullptr;
}

void VolumeShaderLumo::release() {
  const LumoUtils::Transform id = identityTransform();
  shadeInst.setTransforms(id, id);
  releaseVolumeShaderInternal();
}

void VolumeShaderLumo::computeMotionBBox(bool motionBlur) {
  // Starts inverted, so the first corner replaces both ends.
  worldBBox = LumoUtils::Box(LumoUtils::Vector(1e20f, 1e20f, 1e20f),
                             LumoUtils::Vector(-1e20f, -1e20f, -1e20f));
  const float n[3] = {float(gridSize[0]), float(gridSize[1]), float(gridSize[2])};
  // Only the shutter ends are sampled, which covers the times between as long as corners move in
  // straight lines.
  for (int blend = 0; blend < (motionBlur ? 2 : 1); ++blend) {
    LumoUtils::Transform t;
    getGridToWorld(float(blend), t);
    // The bits of i choose the corner: 5 takes the far x, the near y and the far z. All eight are
    // needed because rotation can make any of them the extreme.
    for (int i = 0; i < 8; ++i) {
      const LumoUtils::Vector corner(i & 1 ? n[0] : 0.0f, i & 2 ? n[1] : 0.0f,
                                     i & 4 ? n[2] : 0.0f);
      extend(worldBBox, apply(t, corner));
    }
  }
}

// Generator table.

void VolumeShaderLumo::LMGeomGenerator::getBBox(LumoUtils::Box& box) {
  if (shader)
    shader->getBBox(box);
  else
    box = LumoUtils::Box(LumoUtils::Vector(0, 0, 0), LumoUtils::Vector(0, 0, 0));
}

int VolumeShaderLumo::LMGeomGenerator::splitBBox(int axis, float position, LumoUtils::Box& lower,
                                                 LumoUtils::Box& upper) {
  if (shader) return shader->splitBBox(axis, position, lower, upper);
  return GeometryGenerator::splitBBox(axis, position, lower, upper);
}

int VolumeShaderLumo::LMGeomGenerator::addToScene(LumoUtils::SceneTarget* target, void* value) {
  // The shader is registered as the primitive with this generator as owner, so rays reach the
  // shader's intersect while hit records come from here.
  if (target && shader) target->addPrimitive(value, shader, this, primitiveId);
  return 0;
}

int VolumeShaderLumo::LMGeomGenerator::removeFromScene(LumoUtils::SceneTarget* target,
                                                       void* value) {
  if (target && shader) target->removePrimitive(value, shader);
  return 0;
}
