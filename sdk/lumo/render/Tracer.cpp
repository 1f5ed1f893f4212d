// Tracer: nearest hits, front-to-back compositing, shading of hits and of the ground plane,
// lighting with shadow rays, and the primitive registry.
#include "Tracer.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <lumo/BSDFInterface.h>
#include <lumo/InterfaceIds.h>
#include <lumo/LightSampler.h>
#include <lumo/Shadeable.h>
#include <lumo/VectorMath.h>
#include "RenderContext.h"

namespace lumostub {

using LumoUtils::Color;
using LumoUtils::simd::Color3f;
using LumoUtils::LumoContext;
using LumoUtils::Vector;

namespace {
// Follows a ray through the scene and adds up what it meets. traceContext measures the primitives'
// boxes once, then repeats: nearestHit finds the next surface, shadeHit shades it, and the result
// is weighted by the transparency of all hits before it. Shading may come back through light,
// which opens a child context for each shadow ray and runs traceContext on it to learn how much
// light gets through. The primitive list, lights, media and channel layout are shared by all rays
// and must be complete before tracing starts.
const float kInvPi = 0.31830988f;

using Span = Tracer::RaySpans::Span;
const float kInf = std::numeric_limits<float>::infinity();

// Where the ray enters and leaves the box: the overlap of its three slabs along the ray.
inline Span spanOf(const LumoUtils::Box& b, const Vector& o, const Vector& d) {
  const float* lo = &b.pmin.x;
  const float* hi = &b.pmax.x;
  const float* oo = &o.x;
  const float* dd = &d.x;
  Span s{-kInf, kInf, false};
  for (int a = 0; a < 3; ++a) {
    // A zero component cannot be divided by. The ray then stays at one coordinate, which lies
    // either inside this slab for good or outside it for good.
    if (dd[a] == 0) {
      if (oo[a] < lo[a] || oo[a] > hi[a]) {
        s.parallelOutside = true;
        return s;
      }
      continue;
    }
    const float inv = 1.0f / dd[a];
    float n = (lo[a] - oo[a]) * inv, f = (hi[a] - oo[a]) * inv;
    if (n > f) std::swap(n, f);
    s.t0 = std::max(s.t0, n);
    s.t1 = std::min(s.t1, f);
  }
  return s;
}

// Whether a ray of span s crosses its box within [t0, t1].
inline bool crosses(const Span& s, float t0, float t1) {
  if (s.parallelOutside) return false;
  t0 = std::max(t0, s.t0);
  t1 = std::min(t1, s.t1);
  // t0 only grows and t1 only shrinks: one test at the end rejects what a test per axis would.
  return !(t0 > t1 * 1.000001f + 1e-6f);
}

// Whether the context's ray is, bit for bit, the one the spans were measured on.
inline bool sameRay(const Tracer::RaySpans& s, const LumoContext& c) {
  return std::memcmp(&s.origin, &c.rayOrigin, sizeof(Vector)) == 0 &&
         std::memcmp(&s.direction, &c.rayDirection, sizeof(Vector)) == 0;
}

// A hit record as no generator has filled it.
const LumoUtils::HitRecord kFreshHit{};

// The four channels of a colour in one register, for the compositing along a ray.
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));
// The copy takes four floats from the colour, so Color3f must hold at least that many bytes.
inline Float4 load4(const Color3f& c) {
  Float4 v;
  std::memcpy(&v, &c, sizeof v);
  return v;
}
inline Color3f store4(const Float4& v) {
  Color3f c;
  std::memcpy(&c, &v, sizeof c);
  return c;
}
// Each channel at least 0: NaN and -0 become 0.
inline Float4 clamp0(const Float4& v) { return (Float4)((Int4)(v > Float4{}) & (Int4)v); }
inline Color3f clamp0(const Color3f& c) { return store4(clamp0(load4(c))); }

// The ground plane's Lambertian response.
class PlaneBRDF : public LumoUtils::BRDFSampler {
 public:
  explicit PlaneBRDF(const Color3f& a) : albedo(a) {}
  // Takes the whole weight for the diffuse part and leaves 0, so nothing remains for a further
  // layer.
  Color3f getDiffuseColor(Color3f& weight) override {
    Color3f c = albedo * weight;
    weight = Color3f(0.0f);
    return c;
  }
  Color3f getLightMult(Color3f& weight) override { return getDiffuseColor(weight); }
  // Uses the shadowed light only, and only for directions above the surface. Light 1, albedo 0.5
  // and cosine 1 give about 0.159. Both light colours are set to 0 on return, so a caller must not
  // read them afterwards.
  Color3f eval(const LumoContext& context, const Vector& dir, Color3f& shadowed, Color3f& unshadowed,
               float distance, int flags) override {
    (void)unshadowed;
    (void)distance;
    Color3f out(0.0f);
    const float cosine = dot(context.normal, dir);
    if ((flags & LumoUtils::kLightDiffuse) && cosine > 0) out = shadowed * albedo * (cosine * kInvPi);
    shadowed = unshadowed = Color3f(0.0f);
    return out;
  }
  Color3f albedo;
};
}  // namespace

void PlainColorHandler::resetValue(void* value, unsigned state) {
  (void)state;
  std::memset(value, 0, sizeof(Color));
}
void PlainColorHandler::setValue(void* value, const void* source) { std::memcpy(value, source, sizeof(Color)); }
// Adds src times the weight to dst, channel by channel. Working on local copies through memcpy
// lets the values lie at any address in a channel block.
void PlainColorHandler::combineValue(void* dst, const void* src, const Color& w, bool scalarsSet, int mode) {
  (void)scalarsSet;
  (void)mode;
  Color d, s;
  std::memcpy(&d, dst, sizeof d);
  std::memcpy(&s, src, sizeof s);
  d.r += s.r * w.r;
  d.g += s.g * w.g;
  d.b += s.b * w.b;
  std::memcpy(dst, &d, sizeof d);
}
void PlainColorHandler::scaleValue(void* value, const Color& c, int mode) {
  (void)mode;
  Color d;
  std::memcpy(&d, value, sizeof d);
  d.r *= c.r;
  d.g *= c.g;
  d.b *= c.b;
  std::memcpy(value, &d, sizeof d);
}

// Gives each render element one colour slot in element order: with three-float colours, element 2
// starts at byte 24. The layout must be built again when the elements change, because offsets and
// block size are fixed here. It also points to this tracer's own handler, so the tracer must not
// be moved or copied afterwards.
void Tracer::buildLayout() {
  layout = LumoUtils::ChannelLayout();
  const int n = core.elements.getCount();
  for (int i = 0; i < n; ++i) {
    LumoUtils::ChannelDesc d;
    d.id = core.elements.getElement(i)->getType();
    d.handler = &handler;
    d.offset = size_t(i) * sizeof(Color);
    d.flags = LumoUtils::ChannelDesc::kPlainColor;
    layout.addChannel(d);
  }
  layout.blockSize = size_t(n) * sizeof(Color);
  for (auto& block : layout.defaults) block.assign(layout.blockSize, 0);
  // The ids are bound last, when all channels are in place.
  layout.bindIds();
}

// Span i belongs to primitive i, so the spans hold only while the registry keeps its order.
// Primitives past the kept number have their boxes measured in nearestHit.
void Tracer::measureSpans(const LumoContext& context, RaySpans& spans) {
  spans.origin = context.rayOrigin;
  spans.direction = context.rayDirection;
  spans.count = int(std::min(primitives.size(), size_t(RaySpans::kKept)));
  for (int i = 0; i < spans.count; ++i) {
    LumoUtils::Box box;
    primitives[size_t(i)].primitive->getBBox(box);
    spans.spans[i] = spanOf(box, spans.origin, spans.direction);
  }
}

// Keeps the closest distance so far in ray.tHit, starting at tMax, and lets the plane and each
// primitive shorten it. Returns false with the context's hit untouched when nothing is found;
// otherwise fills in hit, point, normals and current object.
__attribute__((always_inline)) inline bool Tracer::nearestHit(LumoContext& context, const Entry* first, size_t n,
                                                            const RaySpans* spans) {
  LumoUtils::Ray ray;
  ray.origin = context.rayOrigin;
  ray.direction = context.rayDirection;
  ray.tMin = context.tMin;
  ray.tMax = ray.tHit = context.tMax;
  ray.context = &context;
  bool planeHit = false;
  if (plane.enabled && ray.direction.z != 0) {
    // A ray that starts on the plane does not hit it again.
    const bool fromPlane = std::fabs(ray.origin.z - plane.height) <= 1e-4f * std::max(1.0f, length(ray.origin));
    const float t = (plane.height - ray.origin.z) / ray.direction.z;
    if (!fromPlane && t > ray.tMin && t < ray.tHit) {
      ray.tHit = t;
      planeHit = true;
    }
  }
  const Entry* best = nullptr;
  const size_t kept = spans ? size_t(spans->count) : 0;
  for (size_t i = 0; i < n; ++i) {
    const Entry& e = first[i];
    // Boxes beyond the closest hit so far are skipped as well.
    const float t1 = std::min(ray.tMax, ray.tHit);
    if (i < kept) {
      if (!crosses(spans->spans[i], ray.tMin, t1)) continue;
    } else {
      LumoUtils::Box box;
      e.primitive->getBBox(box);
      if (!crosses(spanOf(box, ray.origin, ray.direction), ray.tMin, t1)) continue;
    }
    // Cleared before each test, so that a hit counts only if this very primitive reported itself.
    ray.hitPrimitive = nullptr;
    const float before = ray.tHit;
    // A hit at an equal distance replaces the earlier one, so between coinciding primitives the
    // later registered wins, and a primitive wins over the plane.
    if (e.primitive->intersect(ray, nullptr, nullptr) && ray.hitPrimitive == e.primitive && ray.tHit <= before) {
      best = &e;
      planeHit = false;
    } else {
      // A rejected test may have changed tHit; without restoring it, nearer hits found later would
      // be compared with a wrong distance.
      ray.tHit = before;
    }
  }
  if (!best && !planeHit) return false;
  if (best) {
    // Later tests in the loop have cleared or changed this field, and the generator may read it
    // while filling the record.
    ray.hitPrimitive = best->primitive;
    LumoUtils::HitRecord& rec = context.hit;
    // Starts from an empty record, so that fields a generator leaves alone do not carry over from
    // the previous surface on the ray.
    rec = kFreshHit;
    best->generator->fillHitRecord(ray, rec);
    // Set again after the generator, whatever it wrote, since shadeHit decides by this field.
    rec.primitive = best->primitive;
    context.hitPoint = rec.point;
    context.normal = rec.normal;
    context.geometricNormal = rec.geometricNormal;
    context.currentObject = best->volume ? best->primitive : nullptr;
  } else {
    // No primitive is set for the plane, and shadeHit takes a null primitive as the sign of it.
    LumoUtils::HitRecord rec;
    rec.distance = ray.tHit;
    rec.point = ray.origin + ray.direction * ray.tHit;
    rec.index64 = context.index64;
    // The normal is turned towards the side the ray comes from: a ray going down gets +z.
    rec.normal = rec.geometricNormal = Vector(0, 0, ray.direction.z > 0 ? -1.0f : 1.0f);
    context.hit = rec;
    context.hitPoint = rec.point;
    context.normal = context.geometricNormal = rec.normal;
    context.currentObject = nullptr;
  }
  return true;
}

// Finds the hit without shading it, measuring every box afresh because no spans are at hand.
bool Tracer::findNextHit(LumoContext& context) {
  return nearestHit(context, primitives.data(), primitives.size(), nullptr);
}

// Composites front to back. If the first surface has colour 0.2 and transparency 0.5 and the
// second is opaque with colour 0.8, the result is 0.2 + 0.5 x 0.8 = 0.6. The context itself serves
// every level, so its results are gathered in locals and written back at the end, and its tMin has
// moved on when the call returns.
void Tracer::traceContext(LumoContext& base) {
  RenderContext& context = static_cast<RenderContext&>(base);
  ++context.thread->tracedRays;
  const Float4 one{1.0f, 1.0f, 1.0f, 1.0f};
  Float4 color{}, alpha{}, transparency = one, alphaTransparency = one;
  if (context.channels) {
    context.accum1.reset(0);
    context.accum2.reset(0);
  }
  // Through media: the transmittance from the ray's start to the current hit.
  const bool withMedia = !media.empty() && context.media;
  Color3f through(1.0f);
  Vector segmentStart = withMedia ? context.rayOrigin + context.rayDirection * context.tMin : Vector(0, 0, 0);
  // Dims the running transmittance by each medium the ray is inside, over the stretch since the
  // last call, then starts the next stretch there. It must run before the stack changes at a face,
  // or the stretch would be charged to the wrong media.
  auto passMedia = [&](const Vector& to) {
    const LumoUtils::MediumStack& st = *context.media;
    for (int i = 0; i < st.count; ++i) through *= clamp0(st.media[i]->transmittance(segmentStart, to));
    segmentStart = to;
  };
  // At least one level is traced, even with a setting of 0 or less.
  const int levels = std::max(1, core.settings.maxTransparencyLevels);
  const float cutoff = core.settings.transparencyCutoff;
  bool missed = false;
  // The ray's boxes hold while only its start moves on; a shader that turns the ray has them
  // measured again.
  RaySpans spans;
  measureSpans(context, spans);
  BSDFSource bsdfSource;
  // The registry does not change while rays are traced.
  const Entry* const first = primitives.data();
  const size_t n = primitives.size();
  for (int level = 0; level < levels; ++level) {
    // A shader may have turned the ray at the previous level, which would make the kept spans
    // wrong.
    if (level && !sameRay(spans, context)) measureSpans(context, spans);
    if (!nearestHit(context, first, n, &spans)) {
      missed = true;
      break;
    }
    // Lighting adds to the context's result, so without clearing, the colour of the previous level
    // would be counted twice.
    context.clearResult();
    if (context.channels) {
      context.channels->reset(0);
      context.channels2->reset(0);
    }
    if (withMedia) {
      passMedia(context.hitPoint);
      context.mediumTransmittance = through;
      // Hit distances count in lengths of rayDirection; multiplying by its length gives the
      // distance in scene units.
      context.mediumDistance = context.hit.distance * length(context.rayDirection);
    }
    shadeHit(context, bsdfSource);
    // Without media nothing dims the hits on the way (through stays 1).
    color += (withMedia ? transparency * load4(through) : transparency) * load4(context.resultColor);
    alpha += alphaTransparency * load4(context.resultAlpha);
    if (context.channels) {
      const LumoUtils::Color w(transparency[0], transparency[1], transparency[2]);
      context.accum1.accumulate(*context.channels, w, 0);
      context.accum2.accumulate(*context.channels2, w, 0);
    }
    transparency *= clamp0(load4(context.resultTransparency));
    alphaTransparency *= clamp0(load4(context.resultAlphaTransparency));
    if (withMedia) {
      // The ray enters or leaves the medium behind the face.
      if (LumoUtils::Medium* m = mediumAtHit(context)) {
        // A ray running against the geometric normal goes in through the face, one running along
        // it comes out.
        if (dot(context.rayDirection, context.geometricNormal) < 0)
          context.media->enter(m, 1);
        else
          context.media->leave(m);
      }
    }
    const float tr = transparency[0], tg = transparency[1], tb = transparency[2];
    // Nothing visible can follow once all channels are practically 0, even if the cutoff setting
    // is 0.
    if (tr + tg + tb < 1e-6f) break;
    // The brightest channel decides, so a strongly tinted surface does not end the ray while one
    // colour still passes.
    if (std::max(tr, std::max(tg, tb)) < cutoff) break;
    // The ray goes on behind the hit on the same context.
    context.tMin = context.hit.distance;
  }
  // Only a ray that left the scene crosses a last stretch of medium. The cap on the distance keeps
  // the end point finite.
  if (withMedia && missed) passMedia(context.rayOrigin + context.rayDirection * std::min(context.tMax, 1e18f));
  context.resultColor = store4(color);
  context.resultAlpha = store4(alpha);
  context.resultTransparency = store4(withMedia ? transparency * load4(through) : transparency);
  context.resultAlphaTransparency = store4(alphaTransparency);
  if (context.channels && layout.blockSize) {
    // Shaders wrote each level into the context's channels, so the sums replace what the last
    // level left there.
    std::memcpy(context.channels->channelData, context.accum1.channelData, layout.blockSize);
    std::memcpy(context.channels2->channelData, context.accum2.channelData, layout.blockSize);
  }
}

// Borrows a BSDF just to ask which medium it names and hands it back before returning. Null means
// no shadeable, no BSDF, or a medium the renderer does not know.
LumoUtils::Medium* Tracer::mediumAtHit(RenderContext& context) {
  LumoUtils::Shadeable* s = context.hit.shadeable;
  PluginInterface* p = s ? s->newInterface(LumoUtils::kIdBSDF) : nullptr;
  if (!p) return nullptr;
  auto* bi = static_cast<LumoUtils::BSDFInterface*>(p);
  LumoUtils::BSDFSampler* bsdf = bi->newBSDF(context);
  if (!bsdf) return nullptr;
  LumoUtils::Medium* m = findMedium(bsdf->getMedium());
  bi->deleteBSDF(context, bsdf);
  return m;
}

// Compares addresses only, so a pointer from elsewhere is never dereferenced.
LumoUtils::Medium* Tracer::findMedium(const void* medium) const {
  if (!medium) return nullptr;
  for (LumoUtils::Medium* m : media)
    if (static_cast<const void*>(m) == medium) return m;
  return nullptr;
}

// A null medium is ignored, and one already known is not listed a second time in media. Global
// media also go into the list that the core offers by interface id.
void Tracer::addMedium(LumoUtils::Medium* m, bool global) {
  if (!m) return;
  if (!findMedium(m)) media.push_back(m);
  if (global) {
    globalMedia.media.push_back(m);
    core.setInterface(LumoUtils::kIdGlobalMedia, &globalMedia);
  }
}

// Sends the hit to the plane, to an opaque black result, or to its shadeable. The BSDF is borrowed
// after shading, and not for shadow rays.
inline void Tracer::shadeHit(RenderContext& context, BSDFSource& source) {
  if (!context.hit.primitive) return shadePlane(context);
  LumoUtils::Shadeable* s = context.hit.shadeable;
  if (!s) {
    // Nothing to shade it with: an opaque black surface.
    context.resultTransparency = context.resultAlphaTransparency = Color3f(0.0f);
    context.resultAlpha = Color3f(1.0f);
    return;
  }
  s->shade(context);
  if (!(context.rayFlags & LumoUtils::kRayShadow)) lendBSDF(context, source);
}

inline void Tracer::lendBSDF(RenderContext& context, BSDFSource& source) {
  // The shading may have handed the context another surface.
  LumoUtils::Shadeable* s = context.hit.shadeable;
  if (!s) return;
  // Asks for the interface again only when the shadeable differs from the last one on this ray. A
  // null answer is remembered too.
  if (s != source.shadeable) {
    source.shadeable = s;
    source.bsdf = static_cast<LumoUtils::BSDFInterface*>(s->newInterface(LumoUtils::kIdBSDF));
  }
  LumoUtils::BSDFInterface* bi = source.bsdf;
  if (!bi) return;
  LumoUtils::BSDFSampler* bsdf = bi->newBSDF(context);
  if (!bsdf) return;
  // The lent and returned counts stay equal as long as each BSDF made here is also deleted.
  ++context.thread->bsdfLent;
  // The shade result already carries the hit's transparency; the BSDF's own is asked as the
  // renderer asks it and kept out of the image.
  (void)bsdf->getBSDFTransparency(context);
  bi->deleteBSDF(context, bsdf);
  ++context.thread->bsdfReturned;
}

// The plane is opaque, which is all a shadow ray needs to know. Returning early for those also
// stops light from opening shadow rays out of shadow rays without end.
void Tracer::shadePlane(RenderContext& context) {
  context.resultTransparency = context.resultAlphaTransparency = Color3f(0.0f);
  context.resultAlpha = Color3f(1.0f);
  if (context.rayFlags & LumoUtils::kRayShadow) return;
  PlaneBRDF brdf(plane.albedo);
  light(context, brdf);
  context.resultColor += plane.albedo * core.getIrradiance(context);
}

// Point and distant lights go through the helper below, which traces one shadow ray per light; SDK
// lights do their own work. Everything is added to resultColor, so the caller must start from a
// cleared result.
void Tracer::light(RenderContext& context, LumoUtils::BRDFSampler& brdf) {
  const Vector p = brdf.getLightingPoint(context);
  const float far = core.maxRayDistance();
  auto one = [&](const Vector& dir, float distance, const Color3f& colour, int select) {
    Color3f shadowed = colour, unshadowed = colour;
    if (core.settings.shadows) {
      auto* sc = static_cast<RenderContext*>(
          context.open(1, Color3f(1.0f), LumoUtils::kRayShadow, dir, -1));
      // If no child context can be had, the light counts as unshadowed.
      if (sc) {
        ++context.thread->shadowRays;
        sc->startPoint = sc->rayOrigin = p;
        // Starting a little off the surface keeps the ray from hitting its own origin, and the
        // offset grows with the coordinates: at length 500 it is 0.05.
        sc->tMin = 1e-4f * std::max(1.0f, length(p));
        // Stops just short of the light, so geometry at the light's own position does not block
        // it.
        sc->tMax = distance >= far ? far : distance * (1 - 1e-5f);
        traceContext(*sc);
        // Transparent surfaces let part of the light through: transparency 0.25 leaves a quarter
        // of the colour.
        shadowed = colour * clamp0(sc->resultTransparency);
        sc->release();
      }
    }
    Color3f c = brdf.eval(context, dir, shadowed, unshadowed, distance,
                          LumoUtils::kLightDiffuse | LumoUtils::kLightSpecular);
    brdf.lightWeight(1.0f);
    brdf.lightEnd();
    context.resultColor += c;
    // A negative index means the light belongs to no light-select element.
    if (select >= 0) context.lightSelect.add(select, c * context.lightSelectFilter);
  };
  for (const PointLight& l : pointLights) {
    const Vector to = l.position - p;
    const float d = length(to);
    // A light exactly at the point has no direction and would divide by zero. The negated test
    // also drops a NaN distance.
    if (!(d > 0)) continue;
    // Falls off with the square of the distance: intensity 8 at distance 2 arrives as 2.
    one(to * (1.0f / d), d, l.color * (l.intensity / (d * d)), l.lightSelect);
  }
  for (const DistantLight& l : distantLights) one(normalize(-l.direction), far, l.color * l.intensity, l.lightSelect);
  // Lights of the SDK's kind light the point themselves, through the BRDF; nothing is skipped.
  for (LumoUtils::LightInterface* l : sdkLights) {
    context.thread->random.start(core.settings.seed, context);
    LumoUtils::LightSampler* sampler = sdkLightSamplers ? l->newLightSampler(context, 0, &brdf) : nullptr;
    // Without the switch, or when a light offers no sampler, the light shades the point directly.
    if (!sampler) {
      context.resultColor += l->shadeDirect(context, &brdf, 0);
      continue;
    }
    ++context.thread->lightSamplersLent;
    context.resultColor += sampler->evaluate(context, brdf);
    // The sampler belongs to the light and goes back to it after use.
    l->releaseLightSampler(context, sampler);
    ++context.thread->lightSamplersReturned;
  }
}

// The tracer keeps nothing per resource; entries leave through removePrimitive.
void Tracer::detachResource(void* value, LumoUtils::Resource* resource, LumoUtils::SceneTarget* target) {
  (void)value;
  (void)resource;
  (void)target;
}

// Returns 1 when added, 0 for null or for a primitive already listed. Not to be called while rays
// are traced, since they hold a pointer into the list, which may move as it grows.
int Tracer::addPrimitive(void* value, LumoUtils::GenericPrimitive* primitive,
                         LumoUtils::GeometryGenerator* generator, int primitiveId) {
  if (!primitive) return 0;
  for (const Entry& e : primitives)
    if (e.primitive == primitive) return 0;
  // A primitive without a generator fills its own hit records and gets no owner from here.
  if (!generator) generator = primitive;
  if (generator != primitive) primitive->owner = generator;
  primitives.push_back(Entry{primitive, generator, primitiveId >= 0 ? primitiveId : nextId, value,
                             primitive->getTypeId() == kVolumeTypeId});
  // The counter rises even when an id is given: adding with -1, 7 and -1 to a new tracer yields
  // the ids 0, 7 and 2.
  ++nextId;
  return 1;
}

// Returns 1 when the primitive was listed, else 0. The others keep their order and ids.
int Tracer::removePrimitive(void* value, LumoUtils::GenericPrimitive* primitive) {
  (void)value;
  for (size_t i = 0; i < primitives.size(); ++i) {
    if (primitives[i].primitive != primitive) continue;
    // The owner is cleared only while it is still the generator registered here; one set elsewhere
    // is kept.
    if (primitive->owner == primitives[i].generator) primitive->owner = nullptr;
    primitives.erase(primitives.begin() + long(i));
    return 1;
  }
  return 0;
}

}  // namespace lumostub
