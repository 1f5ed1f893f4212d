// VolumeShaderLumo::ShadeInst: the transforms of a hit at shutter open and close with their
// double-precision inverses, the blend at the context's motion time, the interface parts, the
// velocity of a hit and its reference point.
#include <cmath>

#include <lumo/InterfaceIds.h>
#include <lumo/LumoContext.h>
#include <lumo/VectorMath.h>

#include "RayData.h"
#include "VolumeShaderLumo.h"

namespace {

using LumoUtils::Matrix;
using LumoUtils::Transform;
using LumoUtils::Vector;

// The matrix is held as three columns, so the product is those columns weighted by x, y and z. No
// offset goes in, which makes this the form for directions.
Vector times(const Matrix& m, const Vector& p) {
  return m.f[0] * p.x + m.f[1] * p.y + m.f[2] * p.z;
}
Vector times(const Transform& t, const Vector& p) { return times(t.m, p) + t.offs; }

// The adjugate over the determinant, in double; a zero determinant gives a zero inverse.
Transform inverse(const Transform& t) {
  const Vector& a = t.m.f[0];
  const Vector& b = t.m.f[1];
  const Vector& c = t.m.f[2];
  // Row i of the inverse is (column j x column k) / det, (i, j, k) cyclic.
  const double r[3][3] = {
      {double(b.y) * c.z - double(b.z) * c.y, double(b.z) * c.x - double(b.x) * c.z,
       double(b.x) * c.y - double(b.y) * c.x},
      {double(c.y) * a.z - double(c.z) * a.y, double(c.z) * a.x - double(c.x) * a.z,
       double(c.x) * a.y - double(c.y) * a.x},
      {double(a.y) * b.z - double(a.z) * b.y, double(a.z) * b.x - double(a.x) * b.z,
       double(a.x) * b.y - double(a.y) * b.x}};
  // The first row of r is b cross c, so its dot product with column a is the determinant.
  const double det = double(a.x) * r[0][0] + double(a.y) * r[0][1] + double(a.z) * r[0][2];
  Transform inv;
  // Without this exit 1 / det would be infinite and the result would fill with infinities or NaNs.
  if (det == 0.0) {
    for (Vector& col : inv.m.f) col = Vector(0, 0, 0);
    inv.offs = Vector(0, 0, 0);
    return inv;
  }
  const double s = 1.0 / det;
  // r holds rows while the transform holds columns, so column j gathers entry j of the three rows.
  for (int j = 0; j < 3; ++j)
    inv.m.f[j] = Vector(float(r[0][j] * s), float(r[1][j] * s), float(r[2][j] * s));
  // From p = M q + o follows q = inv(M) p - inv(M) o, so inv.m must be filled first. Scale 2 with
  // offset 6 inverts to scale 0.5 with offset -3, and 10 goes to 2.
  inv.offs = -times(inv.m, t.offs);
  return inv;
}

// Mixes the entries one by one: scales 1 and 3 at t = 0.25 give 0.75 + 0.75 = 1.5.
Transform blend(const Transform& a, const Transform& b, float t) {
  Transform out;
  for (int i = 0; i < 3; ++i) out.m.f[i] = a.m.f[i] * (1.0f - t) + b.m.f[i] * t;
  out.offs = a.offs * (1.0f - t) + b.offs * t;
  return out;
}

// v over its length, or v itself when it is too short for its largest component.
Vector normalizedOrSelf(const Vector& v) {
  const float len = LumoUtils::length(v);
  const float big = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  // The zero vector passes this test as 0 >= 0, and so does one so tiny that its squared length
  // underflows to 0; dividing by that length would give infinities.
  return big >= 1e18f * len ? v : v * (1.0f / len);
}

}  // namespace

VolumeShaderLumo::ShadeInst::ShadeInst(VolumeShaderLumo* forShader)
    : LumoUtils::DefaultLumoShadeInstance(static_cast<LumoUtils::LumoShadeInstance*>(this)),
      LumoUtils::ObjectShadeInstance(static_cast<LumoUtils::LumoShadeInstance*>(this)),
      LumoUtils::ReferencedSurface(static_cast<LumoUtils::LumoShadeInstance*>(this)),
      shader(forShader) {
  // Until setTransforms runs, the conversions leave points and directions unchanged.
  const Transform id = VolumeShader::identityTransform();
  objToWorldOpen = worldToObjOpen = objToWorldClose = worldToObjClose = id;
  gridToWorld0 = worldToGrid0 = gridToWorld1 = worldToGrid1 = id;
}

PluginInterface* VolumeShaderLumo::ShadeInst::newInterface(uint32_t id) {
  switch (id) {
    case LumoUtils::kIdObjectShadeInstance:
      return static_cast<LumoUtils::ObjectShadeInstance*>(this);
    case LumoUtils::kIdReferencedSurface:
      return static_cast<LumoUtils::ReferencedSurface*>(this);
    case LumoUtils::kIdDefaultShadeInstance:
      return static_cast<LumoUtils::DefaultLumoShadeInstance*>(this);
    default:
      return LumoUtils::LumoShadeInstance::newInterface(id);
  }
}

// Stores the transforms with their inverses, so that no hit has to invert a matrix. The grid
// transforms are read from the shader here and kept, so a later change of them needs another call.
// Without a shader they stay as they were.
void VolumeShaderLumo::ShadeInst::setTransforms(const Transform& open, const Transform& close) {
  objToWorldOpen = open;
  worldToObjOpen = inverse(open);
  objToWorldClose = close;
  worldToObjClose = inverse(close);
  if (!shader) return;
  shader->getGridToWorld(0.0f, gridToWorld0);
  worldToGrid0 = inverse(gridToWorld0);
  shader->getGridToWorld(1.0f, gridToWorld1);
  worldToGrid1 = inverse(gridToWorld1);
}

// Blends the two stored inverses. At motion time 0 the shutter-open one is returned directly,
// which saves the blend.
Transform VolumeShaderLumo::ShadeInst::worldToGridAt(const LumoUtils::LumoContext& context) const {
  const float t = float(context.motionTime);
  return t != 0.0f ? blend(worldToGrid0, worldToGrid1, t) : worldToGrid0;
}

Transform VolumeShaderLumo::ShadeInst::gridToWorldAt(const LumoUtils::LumoContext& context) const {
  const float t = float(context.motionTime);
  return t != 0.0f ? blend(gridToWorld0, gridToWorld1, t) : gridToWorld0;
}

Vector VolumeShaderLumo::ShadeInst::getObjectPoint(const LumoUtils::LumoContext& context) {
  return times(worldToObjOpen, context.hitPoint);
}

// A direction has no position, so the offset is left out.
Vector VolumeShaderLumo::ShadeInst::worldToGridDirection(const LumoUtils::LumoContext&,
                                                         const Vector& d) {
  return times(worldToGrid0.m, d);
}

Vector VolumeShaderLumo::ShadeInst::worldToGridPoint(const LumoUtils::LumoContext& context,
                                                     const Vector& p) {
  return times(worldToGridAt(context), p);
}

Vector VolumeShaderLumo::ShadeInst::gridToWorldDirection(const LumoUtils::LumoContext&,
                                                         const Vector& d) {
  return times(gridToWorld0.m, d);
}

Vector VolumeShaderLumo::ShadeInst::gridToWorldPoint(const LumoUtils::LumoContext&,
                                                     const Vector& p) {
  return times(gridToWorld0, p);
}

// With particle velocities on, the answer is what the march stored for this thread, trace depth
// and ray key, or zero when there is no such record or its velocity flag is unset. Otherwise the
// shader's velocity field is sampled at the hit's grid position.
Vector VolumeShaderLumo::ShadeInst::getVelocity(const LumoUtils::LumoContext& context) {
  if (!shader) return Vector(0, 0, 0);
  if (shader->renderParams.particleVelocities) {
    const ThreadRayData* slot = shader->rayDataSlot(context);
    const RayData* found = slot ? VolumeShaderLumo::lookupRayData(*slot, context) : nullptr;
    if (found && (found->march.flags & RayMarchContext::kVelocity)) return found->march.velocity;
    return Vector(0, 0, 0);
  }
  const float t = float(context.motionTime);
  Transform w2g, g2w;
  shader->getWorldToGrid(t, w2g);
  shader->getGridToWorld(t, g2w);
  const Vector p = times(w2g, context.hitPoint);
  const Vector v = shader->getVelocity(p);
  // The grid's own motion at p is added as it is; the frame duration scales just the sampled
  // velocity.
  const Vector motion = times(shader->gridAngularMotion, p) + shader->gridLinearMotion;
  return times(g2w.m, v) * shader->renderParams.frameDuration + motion;
}

// Moves the hit point against the normal by bias, measured in grid units. With grid cells 0.5 wide
// in the world and a bias of 2, the point moves 1 world unit.
Vector VolumeShaderLumo::ShadeInst::getReferencePoint(const LumoUtils::LumoContext& context) {
  const float bias = shader ? shader->renderParams.bias : 0.0f;
  // Written as negated comparisons so that a NaN bias or normal also returns the plain hit point.
  if (!(std::fabs(bias) > 1e-6f) || !(LumoUtils::length(context.normal) > 1e-6f))
    return context.hitPoint;
  const Vector n = normalizedOrSelf(times(worldToGridAt(context).m, context.normal)) * bias;
  return context.hitPoint - times(gridToWorldAt(context).m, n);
}
