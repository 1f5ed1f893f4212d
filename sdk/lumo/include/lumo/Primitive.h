// The renderer's primitive chain: Resource (owned in the renderer by another resource, to which
// the hit-record queries forward), GeometryGenerator (registration and bounds), GenericPrimitive
// and DynamicPrimitive<Box type>; and SceneTarget, the renderer's registry that generators add
// their primitives to. Operations are declared in slot order.
// Thread contract: registration runs while nothing renders; intersect, getBBox and the hit
// record queries are called by all render threads at once.
#pragma once
#include <cstdint>
#include <cstring>
#include "Box.h"
#include "Ray.h"

namespace LumoUtils {

class Resource;
class GeometryGenerator;
class GenericPrimitive;

// The registry that generators add primitives to and remove them from.
class SceneTarget {
 public:
  // A resource leaves the scene through target (its first step of removal).
  virtual void detachResource(void* value, Resource* resource, SceneTarget* target) = 0;
  virtual int addPrimitive(void* value, GenericPrimitive* primitive, GeometryGenerator* generator,
                           int primitiveId) = 0;
  virtual int removePrimitive(void* value, GenericPrimitive* primitive) = 0;

 protected:
  ~SceneTarget() = default;
};

class Resource {
 public:
  virtual ~Resource() = default;
  virtual int isGenerator() { return 0; }
  virtual int attach(SceneTarget* target, void* value) { (void)target; (void)value; return 0; }
  virtual int detach(SceneTarget* target, void* value) { (void)target; (void)value; return 0; }
  virtual int getResourceFlags() { return 0; }
  // 16 bytes of resource id.
  virtual void getResourceId(void* out16) { std::memset(out16, 0, 16); }
  virtual void* resourceId(void* out16) { getResourceId(out16); return out16; }
  virtual void fillHitRecord(const Ray& ray, HitRecord& record);
  virtual int getResourceIndex() { return -1; }
  virtual Shadeable* getShadeable();
  virtual LumoShadeInstance* getShadeInstance();
  virtual LumoShadeData* getShadeData();
  virtual void* getExtraData();
  virtual void* getInstanceData();

  // Set by the renderer when it registers the primitive.
  Resource* owner = nullptr;

 protected:
  Resource* forwardTarget() { return owner && owner != this ? owner : nullptr; }
};

class GeometryGenerator : public Resource {
 public:
  // Slot 14: 0 no hit, else the kind of hit (the primitive sets ray.tHit and the hit fields).
  virtual int intersect(Ray& ray, void* a, void* b) { (void)ray; (void)a; (void)b; return 0; }
  virtual uint32_t getTypeId() { return 0; }
  virtual void getBBox(Box& box) { box = Box(Vector(0, 0, 0), Vector(0, 0, 0)); }
  virtual bool hasBBox() { return true; }
  // Splits the box at position on axis; returns the axis.
  virtual int splitBBox(int axis, float position, Box& lower, Box& upper);
  virtual int addToScene(SceneTarget* target, void* value);
  virtual int removeFromScene(SceneTarget* target, void* value);

  int attach(SceneTarget* target, void* value) override { return addToScene(target, value); }
  int detach(SceneTarget* target, void* value) override;
};

// A generator that is its own primitive: it registers itself.
class GenericPrimitive : public GeometryGenerator {
 public:
  int addToScene(SceneTarget* target, void* value) override;
  int removeFromScene(SceneTarget* target, void* value) override;

  // The index a primitive container numbers this primitive with; -1 before.
  int32_t primitiveIndex = -1;
};

// A box-bounded primitive; the template argument names its bounds kind.
struct StaticBox {};
template <class BoxKind>
class DynamicPrimitive : public GenericPrimitive {};

}  // namespace LumoUtils
