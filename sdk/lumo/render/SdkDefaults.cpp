// The renderer SDK's default operations of the primitive chain, the BRDF and BSDF bases and the
// shade-instance parts.
#include <cmath>
#include <lumo/BRDFSampler.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/Primitive.h>
#include <lumo/ShadeInstance.h>
#include <lumo/VectorMath.h>

namespace LumoUtils {

// Supplies fallback behaviour for scene resources, primitives, BRDF and BSDF samplers and shade
// instances. A resource first passes a question on to its forward target and answers with null, or
// with a record built from the ray alone, when it has none. Primitives register themselves with a
// scene target, while plain generators add nothing. The sampler defaults turn a random pair into a
// cosine-weighted ray, and the shade-instance defaults hand back what the context already holds.
void Resource::fillHitRecord(const Ray& ray, HitRecord& record) {
  if (Resource* o = forwardTarget()) return o->fillHitRecord(ray, record);
  record.primitive = ray.hitPrimitive;
  record.shadeable = getShadeable();
  record.shadeInstance = getShadeInstance();
  record.shadeData = getShadeData();
  record.instanceData = getInstanceData();
  record.reserved = nullptr;
  record.hitObject = ray.hitObject;
  record.distance = ray.tHit;
  record.point = ray.origin + ray.direction * ray.tHit;
  // A ray without a context still gets a valid record, with index 0.
  record.index64 = ray.context ? ray.context->index64 : 0;
  // No surface is known here, so the normal simply points back along the ray.
  record.geometricNormal = record.normal = normalize(-ray.direction);
}

// This and the four getters below follow the forward target down its chain and end in null at a
// resource that has none.
Shadeable* Resource::getShadeable() {
  Resource* o = forwardTarget();
  return o ? o->getShadeable() : nullptr;
}
LumoShadeInstance* Resource::getShadeInstance() {
  Resource* o = forwardTarget();
  return o ? o->getShadeInstance() : nullptr;
}
LumoShadeData* Resource::getShadeData() {
  Resource* o = forwardTarget();
  return o ? o->getShadeData() : nullptr;
}
void* Resource::getExtraData() {
  Resource* o = forwardTarget();
  return o ? o->getExtraData() : nullptr;
}
void* Resource::getInstanceData() {
  Resource* o = forwardTarget();
  return o ? o->getInstanceData() : nullptr;
}

// Cuts the bounding box in two at position. A box from 0 to 10 on axis 0 cut at 4 gives 0 to 4 and
// 4 to 10. For an axis outside 0 to 2 both halves stay the whole box. The position is not clamped
// to the box, and the axis is returned as given.
int GeometryGenerator::splitBBox(int axis, float position, Box& lower, Box& upper) {
  Box b;
  getBBox(b);
  lower = upper = b;
  // Indexing from x reaches y and z, so the three must stay consecutive floats.
  float* lo = &lower.pmax.x;
  float* hi = &upper.pmin.x;
  if (axis >= 0 && axis < 3) {
    lo[axis] = position;
    hi[axis] = position;
  }
  return axis;
}

int GeometryGenerator::addToScene(SceneTarget* target, void* value) {
  (void)target;
  (void)value;
  return 0;
}
int GeometryGenerator::removeFromScene(SceneTarget* target, void* value) {
  (void)target;
  (void)value;
  return 0;
}
// The target hears of the detachment before the removal, and the result is that of the removal. A
// null target gives 0.
int GeometryGenerator::detach(SceneTarget* target, void* value) {
  if (!target) return 0;
  target->detachResource(value, this, target);
  return removeFromScene(target, value);
}

// The primitive is its own generator here, and the id -1 leaves the numbering to the target.
int GenericPrimitive::addToScene(SceneTarget* target, void* value) {
  return target ? target->addPrimitive(value, this, this, -1) : 0;
}
int GenericPrimitive::removeFromScene(SceneTarget* target, void* value) {
  return target ? target->removePrimitive(value, this) : 0;
}

Vector BRDFSampler::getLightingPoint(const LumoContext& context) { return context.hitPoint; }

// One minus transparency per channel, held at 0 from below: 0.3 gives 0.7 and 1.2 gives 0.
simd::Color3f BRDFSampler::getOpacity(const LumoContext& context) {
  simd::Color3f t = getTransparency(context);
  return simd::Color3f(std::fmax(0.0f, 1 - t.r), std::fmax(0.0f, 1 - t.g), std::fmax(0.0f, 1 - t.b),
                 std::fmax(0.0f, 1 - t.a));
}

float BRDFSampler::getDMCParam(const LumoContext& context, int dim) const {
  return context.getSample(dimensionBase + dim);
}

// Maps u and a second sample to a direction: the radius on the unit disc is sqrt(u) and the height
// along the normal sqrt(1 - u). With u = 0.25 that is 0.5 and about 0.866. The caller must have
// set spawned.startPoint, which becomes the ray's origin.
int BRDFSampler::sampleDirection(LumoContext& context, LumoContext& spawned, float u) {
  // Cosine-weighted about the shading normal.
  const float phi = getDMCParam(context, 1) * 6.2831855f;
  const float r = std::sqrt(u);
  const Vector n = normalize(context.normal);
  // The helper axis is chosen away from the normal, since a cross product of parallel vectors
  // would be zero and could not be normalized.
  const Vector t = normalize(std::fabs(n.x) > 0.5f ? cross(n, Vector(0, 1, 0)) : cross(n, Vector(1, 0, 0)));
  const Vector b = cross(n, t);
  const Vector d = t * (r * std::cos(phi)) + b * (r * std::sin(phi)) + n * std::sqrt(std::fmax(0.0f, 1 - u));
  setReflectDerivs(context, spawned, d, 0, context.core ? context.core->maxRayDistance() : 1e18f);
  spawned.rayDirection = spawned.unitDirection = d;
  spawned.rayOrigin = spawned.startPoint;
  spawned.tMin = 0;
  spawned.tMax = context.core ? context.core->maxRayDistance() : 1e18f;
  return 1;
}

// A BSDF without a BRDF traces nothing.
void BSDFSampler::traceBSDFForward(LumoContext& context, int depth) {
  if (BRDFSampler* brdf = getBRDF()) brdf->traceForward(context, depth);
}

// Keeps rayDirection at the length given and normalizes only unitDirection. The origin is left
// alone, so the caller must set it.
void setReflectDerivs(const LumoContext& context, LumoContext& spawned, const Vector& direction,
                      float tMin, float tMax) {
  // Rays of this renderer carry no differentials; the spawned ray takes the direction and range.
  (void)context;
  spawned.rayDirection = direction;
  spawned.unitDirection = normalize(direction);
  spawned.tMin = tMin;
  spawned.tMax = tMax;
}

Vector DefaultLumoShadeInstance::getHitPoint(const LumoContext& context) { return context.hitPoint; }
Vector DefaultLumoShadeInstance::getNormal(const LumoContext& context) { return context.normal; }
void DefaultLumoShadeInstance::getSurfaceVectorU(const LumoContext& context, Vector& out) {
  out = context.surfaceVectors[0];
}
void DefaultLumoShadeInstance::getSurfaceVectorV(const LumoContext& context, Vector& out) {
  out = context.surfaceVectors[1];
}
// Object and world point are both the context's hit point as it stands; no transform is applied.
Vector ObjectShadeInstance::getObjectPoint(const LumoContext& context) { return context.hitPoint; }
Vector ObjectShadeInstance::getWorldPoint(const LumoContext& context) { return context.hitPoint; }
Vector ReferencedSurface::getReferencePoint(const LumoContext& context) { return context.hitPoint; }

}  // namespace LumoUtils
