// lumostub::Tracer: the renderer's ray server and primitive registry. It holds the renderer
// object, the registered primitives with their generators, the lights, the ground plane and
// the render-channel layout of the render elements; it finds nearest hits (brute force over the
// primitives whose boxes the ray crosses), shades them, composites them front to back and
// lights points through BRDFs with shadow rays.
// Thread contract: configured while nothing renders; findNextHit, traceContext and light are
// called by all render threads at once and only read the tracer.
#pragma once
#include <lumo/BRDFSampler.h>
#include <lumo/ChannelLayout.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/Primitive.h>
#include <lumostub/Renderer.h>
#include <vector>

namespace lumostub {

class RenderContext;

// Channel values of three floats: set copies, combine multiply-adds, scale multiplies.
class PlainColorHandler : public LumoUtils::ChannelHandler {
 public:
  void resetValue(void* value, unsigned state) override;
  void setValue(void* value, const void* source) override;
  void combineValue(void* dst, const void* src, const LumoUtils::Color& weight, bool scalarsSet,
                    int mode) override;
  void scaleValue(void* value, const LumoUtils::Color& c, int mode) override;
};

class Tracer : public LumoUtils::RayServer, public LumoUtils::SceneTarget {
 public:
  enum : uint32_t { kVolumeTypeId = 0x4F5A2931u };

  struct Entry {
    LumoUtils::GenericPrimitive* primitive;
    LumoUtils::GeometryGenerator* generator;
    int id;
    void* value;
  };

  bool findNextHit(LumoUtils::LumoContext& context) override;
  void traceContext(LumoUtils::LumoContext& context) override;
  // Lights the context's point through brdf, adding every light's response to its result.
  void light(RenderContext& context, LumoUtils::BRDFSampler& brdf);

  void detachResource(void* value, LumoUtils::Resource* resource, LumoUtils::SceneTarget* target) override;
  int addPrimitive(void* value, LumoUtils::GenericPrimitive* primitive,
                   LumoUtils::GeometryGenerator* generator, int primitiveId) override;
  int removePrimitive(void* value, LumoUtils::GenericPrimitive* primitive) override;

  // One plain colour channel per render element, its id the element's type.
  void buildLayout();

  LumoUtils::LumoCore core;
  std::vector<Entry> primitives;
  std::vector<PointLight> pointLights;
  std::vector<DistantLight> distantLights;
  std::vector<LumoUtils::LightInterface*> sdkLights;
  GroundPlane plane;
  LumoUtils::ChannelLayout layout;
  PlainColorHandler handler;
  int nextId = 0;

 private:
  void shadeHit(RenderContext& context);
  void shadePlane(RenderContext& context);
  void lendBSDF(RenderContext& context);
};

}  // namespace lumostub
