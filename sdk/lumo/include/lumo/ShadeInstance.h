// The shade instance of a hit and its interface parts: the transform and surface questions the
// renderer asks about the object it hit. Each part has the renderer's default answers.
// Thread contract: queried by all render threads at once; answers depend only on the context.
#pragma once
#include <lumo/DefaultInterfaceNames.h>  // differs between the SDKs
#include "InterfaceIds.h"
#include "OwnedInterface.h"
#include "Vector.h"

namespace LumoUtils {

class LumoContext;

class LumoShadeInstance : public PluginBase {};

class DefaultLumoShadeInstance : public OwnedInterface {
 public:
  using OwnedInterface::OwnedInterface;
  uint32_t getInterfaceID() const override { return kIdDefaultShadeInstance; }
  const char* getInterfaceName() const override { return kNameDefaultShadeInstance; }
  virtual Vector getHitPoint(const LumoContext& context);
  virtual Vector getNormal(const LumoContext& context);
  virtual void getSurfaceVectorU(const LumoContext& context, Vector& out);
  virtual void getSurfaceVectorV(const LumoContext& context, Vector& out);
};

// Object, grid and world space of the hit; the defaults take object space as world space.
class ObjectShadeInstance : public OwnedInterface {
 public:
  using OwnedInterface::OwnedInterface;
  uint32_t getInterfaceID() const override { return kIdObjectShadeInstance; }
  const char* getInterfaceName() const override { return kNameObjectShadeInstance; }
  virtual Vector getObjectPoint(const LumoContext& context);
  virtual Vector worldToGridDirection(const LumoContext& context, const Vector& d) { (void)context; return d; }
  virtual Vector worldToGridPoint(const LumoContext& context, const Vector& p) { (void)context; return p; }
  virtual Vector gridToWorldDirection(const LumoContext& context, const Vector& d) { (void)context; return d; }
  virtual Vector gridToWorldPoint(const LumoContext& context, const Vector& p) { (void)context; return p; }
  virtual Vector getVelocity(const LumoContext& context) { (void)context; return Vector(0, 0, 0); }
  virtual Vector getWorldPoint(const LumoContext& context);
};

class ReferencedSurface : public OwnedInterface {
 public:
  using OwnedInterface::OwnedInterface;
  uint32_t getInterfaceID() const override { return kIdReferencedSurface; }
  const char* getInterfaceName() const override { return "EXT_REFERENCED_SURFACE"; }
  virtual Vector getReferencePoint(const LumoContext& context);
};

}  // namespace LumoUtils
