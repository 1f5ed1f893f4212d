// lumostub::Tracer: the renderer's ray server and primitive registry. It holds the renderer
// object, the registered primitives with their generators, the lights, the ground plane and
// the render-channel layout of the render elements; it finds nearest hits (brute force over the
// primitives whose boxes the ray crosses), shades them, composites them front to back through
// the media the ray is inside (entered and left at the faces whose BSDF names one) and lights
// points through BRDFs with shadow rays.
// Thread contract: configured while nothing renders; findNextHit, traceContext and light are
// called by all render threads at once and only read the tracer.
#pragma once
#include <lumo/BRDFSampler.h>
#include <lumo/ChannelLayout.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/Medium.h>
#include <lumo/Primitive.h>
#include <lumostub/Renderer.h>
#include <vector>

namespace LumoUtils {
class BSDFInterface;
}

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

// The renderer's global media list.
class GlobalMedia : public LumoUtils::GlobalMediaList {
 public:
  int getMediaCount() const override { return int(media.size()); }
  LumoUtils::Medium* getMedium(int i) const override {
    return i >= 0 && size_t(i) < media.size() ? media[size_t(i)] : nullptr;
  }
  std::vector<LumoUtils::Medium*> media;
};

class Tracer : public LumoUtils::RayServer, public LumoUtils::SceneTarget {
 public:
  enum : uint32_t { kVolumeTypeId = 0x4F5A2931u };

  struct Entry {
    LumoUtils::GenericPrimitive* primitive;
    LumoUtils::GeometryGenerator* generator;
    int id;
    void* value;
    bool volume;  // of the volume type, as asked at registration
  };

  // The boxes of the first kKept registered primitives along one ray, measured once for all the
  // levels of the ray: where the ray enters and leaves each box.
  struct RaySpans {
    enum { kKept = 16 };
    struct Span {
      float t0, t1;
      bool parallelOutside;  // parallel to a slab and outside it: never crossed
    };
    LumoUtils::Vector origin, direction;  // the ray they were measured on
    int count = 0;
    Span spans[kKept];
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
  // The renderer's medium behind a pointer that a BSDF answered, or null for one it never made.
  LumoUtils::Medium* findMedium(const void* medium) const;
  // Makes m one of the renderer's media (global ones fill the scene and start every camera ray).
  void addMedium(LumoUtils::Medium* m, bool global);

  LumoUtils::LumoCore core;
  std::vector<Entry> primitives;
  std::vector<PointLight> pointLights;
  std::vector<DistantLight> distantLights;
  std::vector<LumoUtils::LightInterface*> sdkLights;
  bool sdkLightSamplers = false;  // light SDK lights through their light samplers
  GroundPlane plane;
  LumoUtils::ChannelLayout layout;
  PlainColorHandler handler;
  std::vector<LumoUtils::Medium*> media;  // every medium the renderer knows
  GlobalMedia globalMedia;
  int nextId = 0;

 private:
  // findNextHit over the n primitives from first; spans, when not null, hold the boxes along
  // the context's current ray.
  bool nearestHit(LumoUtils::LumoContext& context, const Entry* first, size_t n, const RaySpans* spans);
  void measureSpans(const LumoUtils::LumoContext& context, RaySpans& spans);
  // The BSDF interface of the shadeable that last lent a BSDF along a traced ray: a shadeable's
  // interface is asked once per ray.
  struct BSDFSource {
    LumoUtils::Shadeable* shadeable = nullptr;
    LumoUtils::BSDFInterface* bsdf = nullptr;
  };
  void shadeHit(RenderContext& context, BSDFSource& source);
  void shadePlane(RenderContext& context);
  void lendBSDF(RenderContext& context, BSDFSource& source);
  // The medium behind the hit's face, as its BSDF names it; null for none or an unknown one.
  LumoUtils::Medium* mediumAtHit(RenderContext& context);
};

}  // namespace lumostub
