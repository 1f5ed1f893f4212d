// Renderer: scene set-up, the render over the thread manager's threads (rows handed out in
// order, one thread render data per thread), the camera rays and the image buffers.
#include <lumostub/Renderer.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <lumo/ExceptionMsg.h>
#include <lumo/LumoShadeContext.h>
#include <lumo/VectorMath.h>
#include <max/acolor.h>
#include <max/point3.h>
#include <max/render.h>
#include <lumostub/RenderHeap.h>
#include "RenderContext.h"
#include "RenderLog.h"
#include "Tracer.h"

namespace lumostub {

using LumoUtils::simd::Color3f;
using LumoUtils::Vector;

namespace {
// Renders a scene into float images. render lays out the channels, sets the camera, allocates the
// buffers and runs runThread on the manager's threads, or on the calling thread without a manager.
// The threads share the tracer, the row counter and the failure flag; each has its own ThreadState
// with contexts and counters. renderPixel takes a context per sample, traces its camera ray,
// applies the atmospherics and averages the results. Afterwards render sums the counters, frees
// the thread states and keeps the images only if no error was recorded.
const int kMaxThreads = 1024;
const int kPixelDimension = 1 << 20;

// Four floats a pixel, zeroed: 640 x 480 takes 640 * 480 * 16 = 4915200 bytes. The size is set
// even on failure, so only rgba tells whether there is a buffer.
bool allocImage(Image& im, int w, int h) {
  im.width = w;
  im.height = h;
  im.rgba = static_cast<float*>(renderAlloc(size_t(w) * size_t(h) * 4 * sizeof(float)));
  return im.rgba != nullptr;
}
void freeImage(Image& im) {
  renderFree(im.rgba);
  im = Image();
}
}  // namespace

// The geometry manager: ids from a counter; generators reach the tracer's registry through
// their own addToScene and removeFromScene.
class GeometryManagerStandIn final : public LumoUtils::GeometryManager {
 public:
  explicit GeometryManagerStandIn(Tracer& t) : tracer(t) {}
  // The owner and id do not reach the generator; the id is only logged. A null generator adds
  // nothing and gives 0.
  int addGenerator(LumoUtils::GeometryGenerator* generator, LumoUtils::GeometryGenerator* owner, int id) override {
    record("geometry addGenerator " + std::to_string(id));
    (void)owner;
    return generator ? generator->addToScene(&tracer, nullptr) : 0;
  }
  // Ids run 1, 2, 3 and go on counting across renders.
  int newPrimitiveId() override {
    const int id = nextId++;
    record("geometry newPrimitiveId " + std::to_string(id));
    return id;
  }
  int removeGenerator(LumoUtils::GeometryGenerator* generator) override {
    record("geometry removeGenerator");
    return generator ? generator->removeFromScene(&tracer, nullptr) : 0;
  }
  void record(const std::string& line) {
    if (log) log->push_back(line);
  }

  Tracer& tracer;
  std::vector<std::string>* log = nullptr;
  int nextId = 1;
};

// geometry keeps a reference to tracer, so tracer has to be declared first. elementObjects owns
// the render elements, while the core's list holds plain pointers to them.
struct Renderer::Impl {
  Tracer tracer;
  GeometryManagerStandIn geometry{tracer};
  std::vector<std::unique_ptr<LumoUtils::RenderElement>> elementObjects;
  CameraSetup camera;
  std::vector<::Atmospheric*> atmospherics;
  TimeValue atmosphericTime = 0;
  Image beauty;
  std::vector<Image> elements;
  std::string error;
  RenderStats stats;
  Image empty;

  // State of one render.
  std::atomic<int> nextRow{0};
  // Stops the other threads before their next row once one has failed.
  std::atomic<bool> failed{false};
  std::mutex errorLock;
  // Each slot is filled by runThread under its own index and emptied by render when the threads
  // are done.
  std::atomic<ThreadState*> threads[kMaxThreads];
  Vector camRight, camUp, camForward;
  float halfWidth = 1;  // tan(fov / 2), or the orthographic half width

  // Threads may fail at the same time; the lock lets the first message stay and drops the later
  // ones. The flag is set either way.
  void fail(const char* message) {
    std::lock_guard<std::mutex> g(errorLock);
    if (error.empty()) error = message;
    failed.store(true);
  }
  void setUpCamera();
  void runThread(int index);
  void renderRows(ThreadState& ts);
  void renderPixel(ThreadState& ts, int x, int y);
  // The atmospherics over the traced camera ray's segment, composited into its result.
  void shadeAtmospherics(RenderContext& c);
};

void Renderer::Impl::shadeAtmospherics(RenderContext& c) {
  LumoUtils::LumoShadeContext sc;
  sc.lumoContext = &c;
  sc.time = atmosphericTime;
  sc.motionBlurTime = c.motionTime;
  // sc lives on this stack frame, so the context's earlier pointer is put back at the end.
  LumoUtils::LumoShadeContext* before = c.maxContext;
  c.maxContext = &sc;
  // The segment ends at the opaque surface the ray stopped at, else far away.
  const Color3f& t = c.resultTransparency;
  // A transparency sum under 1e-6 counts as opaque. A surface letting through 0.5 in each channel
  // sums to 1.5, so the segment runs on past it to the far distance.
  const bool background = t.r + t.g + t.b >= 1e-6f;
  const float far = std::min(tracer.core.maxRayDistance(), 1e6f);
  const Vector end = background ? c.rayOrigin + c.rayDirection * far : c.hitPoint;
  const Point3 p0(c.rayOrigin.x, c.rayOrigin.y, c.rayOrigin.z), p1(end.x, end.y, end.z);
  ::Color colour(c.resultColor.r, c.resultColor.g, c.resultColor.b);
  Color3f alpha = c.resultAlpha;
  // Each effect starts from the colour the one before it left, so their order matters. Coverage
  // combines as 1 - (1 - a)(1 - c): an alpha of 0.5 with 0.5 covered becomes 0.75.
  for (::Atmospheric* a : atmospherics) {
    ::Color covered(0, 0, 0);
    a->Shade(sc, p0, p1, colour, covered, background ? TRUE : FALSE);
    alpha = Color3f(1 - (1 - alpha.r) * (1 - covered.r), 1 - (1 - alpha.g) * (1 - covered.g),
                    1 - (1 - alpha.b) * (1 - covered.b), alpha.a);
  }
  c.resultColor = Color3f(colour.r, colour.g, colour.b, c.resultColor.a);
  c.resultAlpha = alpha;
  c.maxContext = before;
}

// Hands the manager's thread index on to runThread; the other arguments are not used.
class RenderProcedure : public LumoUtils::MultiThreadProcedure {
 public:
  explicit RenderProcedure(Renderer::Impl& r) : impl(r) {}
  void run(int* abortFlag, int* progressCounter, int threadIndex, int threadCount) override {
    (void)abortFlag;
    (void)progressCounter;
    (void)threadCount;
    impl.runThread(threadIndex);
  }
  const char* getName() override { return "lumostub render"; }
  Renderer::Impl& impl;
};

// Derives the camera axes and half width from the stored camera and copies them into the core's
// camera parameters. The position and target must differ, and up must not be parallel to the view
// direction, or the cross product has no length to normalize.
void Renderer::Impl::setUpCamera() {
  LumoUtils::CameraParams& cp = tracer.core.camera;
  const LumoUtils::RenderSettings& s = tracer.core.settings;
  camForward = LumoUtils::normalize(camera.target - camera.position);
  camRight = LumoUtils::normalize(LumoUtils::cross(camForward, camera.up));
  // Needs no normalizing: both factors are unit vectors at right angles.
  camUp = LumoUtils::cross(camRight, camForward);
  const float t = std::tan(camera.fov * 0.5f);
  // fov is the full horizontal angle in radians: 90 degrees gives tan(45 degrees) = 1, a view as
  // wide as twice its distance. The orthographic width is scaled by scale and aspect too.
  halfWidth = camera.type == 1 ? t * camera.scale * camera.aspect : t;
  cp.type = camera.type;
  cp.fov = camera.fov;
  cp.axes[0] = camRight;
  cp.axes[1] = camUp;
  cp.axes[2] = camForward;
  cp.position = camera.position;
  cp.imageWidth = s.imageWidth;
  cp.scale = camera.scale;
  cp.aspect = camera.aspect;
}

// Builds the thread's state in the render heap and renders rows until none are left. The state is
// not freed here: render still needs its counters.
void Renderer::Impl::runThread(int index) {
  if (index < 0 || index >= kMaxThreads) {
    fail("[ERROR] Renderer: thread index out of range\n");
    return;
  }
  void* mem = renderAlloc(sizeof(ThreadState));
  if (!mem) {
    fail("[ERROR] Renderer: not enough memory for the thread render data\n");
    return;
  }
  ThreadState* ts = new (mem) ThreadState;
  ts->data.index = index;
  // The state is its own lighting-results allocator, so it must stay at this address.
  ts->data.allocator = ts;
  ts->sequence.threadCount = tracer.core.settings.numThreads;
  ts->tracer = &tracer;
  // Published before rendering starts, so render finds and frees the state even when a row throws.
  threads[index].store(ts);
  // Exceptions of these two kinds become the render's error message instead of leaving the thread.
  try {
    renderRows(*ts);
  } catch (const LumoUtils::ExceptionMsg& e) {
    char line[1200];
    std::snprintf(line, sizeof line, "[ERROR] Renderer: render stopped: %s\n", e.message());
    fail(line);
  } catch (const std::exception& e) {
    char line[1200];
    std::snprintf(line, sizeof line, "[ERROR] Renderer: render stopped: %s\n", e.what());
    fail(line);
  }
}

// fetch_add gives each row to one thread, so pixels are written without a lock. With three rows
// the draws are 0, 1 and 2, and a thread that draws 3 or more is done. A failure is looked at
// between rows only; a row once begun runs to its end.
void Renderer::Impl::renderRows(ThreadState& ts) {
  const int h = tracer.core.settings.imageHeight;
  const int w = tracer.core.settings.imageWidth;
  for (;;) {
    if (failed.load()) return;
    const int y = nextRow.fetch_add(1);
    if (y >= h) return;
    for (int x = 0; x < w; ++x) renderPixel(ts, x, y);
    // renderPixel just returns when it gets no context, so the shortage is reported here, after
    // the row.
    if (ts.outOfMemory) {
      fail("[ERROR] Renderer: not enough memory for a shading context\n");
      return;
    }
  }
}

void Renderer::Impl::renderPixel(ThreadState& ts, int x, int y) {
  const LumoUtils::RenderSettings& s = tracer.core.settings;
  const int spp = std::max(1, s.samplesPerPixel);
  const size_t n = elements.size();
  float sum[4] = {0, 0, 0, 0};
  // Room for 64 elements of three channels; render refuses more.
  float esum[64][3];
  for (size_t e = 0; e < n && e < 64; ++e) esum[e][0] = esum[e][1] = esum[e][2] = 0;
  for (int k = 0; k < spp; ++k) {
    RenderContext* c = ts.take();
    if (!c) return;
    c->begin(nullptr);
    // A number of its own for each sample of the image: at width 640 with 4 samples, pixel (2, 1)
    // and k = 3 give (640 + 2) * 4 + 3 = 2571.
    c->sampleIndex = (y * s.imageWidth + x) * spp + k;
    // The multiplier is odd, so different indices give different products modulo 2^32. Index 0
    // gives key 1, and a key that comes out as 0 is replaced by 1.
    c->rayKey = uint32_t(c->sampleIndex) * 2654435761u + 1u;
    if (!c->rayKey) c->rayKey = 1;
    c->rayFlags = LumoUtils::kRayCamera;
    c->passValue = 2;
    c->index64 = 0;
    // One sample through the pixel centre; more are spread over the pixel by the sampler, in
    // dimensions of their own.
    float jx = 0.5f, jy = 0.5f;
    if (spp > 1) {
      jx = c->getSample(kPixelDimension);
      jy = c->getSample(kPixelDimension + 1);
    }
    // Maps the pixel to -halfWidth..halfWidth: at width 640, x = 0 with jx = 0.5 gives 1/640 - 1,
    // about -0.998 of it. For y the sign is turned, so row 0 is the top, and height / width keeps
    // the pixels square.
    const float sx = (2 * (x + jx) / s.imageWidth - 1) * halfWidth;
    const float sy = (1 - 2 * (y + jy) / s.imageHeight) * halfWidth * s.imageHeight / s.imageWidth;
    // Orthographic rays share one direction and differ in origin; perspective rays share the
    // origin and differ in direction.
    if (camera.type == 1) {
      c->rayOrigin = camera.position + camRight * sx + camUp * sy;
      c->rayDirection = camForward;
    } else {
      c->rayOrigin = camera.position;
      c->rayDirection = LumoUtils::normalize(camForward + camRight * sx + camUp * sy);
    }
    c->startPoint = c->rayOrigin;
    c->unitDirection = c->rayDirection;
    c->tMin = 0;
    ++ts.cameraRays;
    tracer.traceContext(*c);
    if (!atmospherics.empty()) shadeAtmospherics(*c);
    sum[0] += c->resultColor.r;
    sum[1] += c->resultColor.g;
    sum[2] += c->resultColor.b;
    // The image has one alpha channel, so it gets the mean of the three.
    sum[3] += (c->resultAlpha.r + c->resultAlpha.g + c->resultAlpha.b) * (1.0f / 3);
    // An element is what both render-channel results hold for it.
    for (const ShadeResult* res : {c->channels, c->channels2}) {
      if (!res) continue;
      for (size_t e = 0; e < n && e < 64; ++e) {
        float v[3];
        // channelData is addressed in bytes and each element takes three floats: element 2 starts
        // at byte 24.
        std::memcpy(v, res->channelData + e * 3 * sizeof(float), sizeof v);
        for (int i = 0; i < 3; ++i) esum[e][i] += v[i];
      }
    }
    // Only now, since the results read above belong to the context, which goes back for reuse.
    c->release();
  }
  const float inv = 1.0f / spp;
  // Counted in size_t, because the largest image allowed, 65536 x 65536, has more pixels than an
  // int can count.
  float* out = beauty.rgba + (size_t(y) * size_t(s.imageWidth) + size_t(x)) * 4;
  for (int i = 0; i < 4; ++i) out[i] = sum[i] * inv;
  for (size_t e = 0; e < n && e < 64; ++e) {
    float* eo = elements[e].rgba + (size_t(y) * size_t(s.imageWidth) + size_t(x)) * 4;
    for (int i = 0; i < 3; ++i) eo[i] = esum[e][i] * inv;
    eo[3] = 1;
  }
}

Renderer::Renderer() : impl(new Impl) {
  // render takes each slot that is not null for a thread's state, so they all have to start out
  // null.
  for (auto& t : impl->threads) t.store(nullptr);
  impl->tracer.core.settings.geometryManager = &impl->geometry;
}

// Registered primitives may be gone by now: they are not touched.
Renderer::~Renderer() { clearImages(); }

LumoUtils::LumoCore& Renderer::core() { return impl->tracer.core; }
LumoUtils::SceneTarget& Renderer::sceneTarget() { return impl->tracer; }

int Renderer::addGenerator(LumoUtils::GeometryGenerator* g, void* value) {
  return g ? g->addToScene(&impl->tracer, value) : 0;
}
int Renderer::removeGenerator(LumoUtils::GeometryGenerator* g, void* value) {
  return g ? g->removeFromScene(&impl->tracer, value) : 0;
}
int Renderer::primitiveCount() const { return int(impl->tracer.primitives.size()); }
void Renderer::clearPrimitives() { impl->tracer.primitives.clear(); }
// The list stays the caller's and must outlive its use here; null turns logging off.
void Renderer::setCallLog(std::vector<std::string>* log) { impl->geometry.log = log; }

void Renderer::addLight(const PointLight& l) { impl->tracer.pointLights.push_back(l); }
void Renderer::addLight(const DistantLight& l) { impl->tracer.distantLights.push_back(l); }
void Renderer::addLight(LumoUtils::LightInterface* l) {
  if (l) impl->tracer.sdkLights.push_back(l);
}

// Takes out the first entry only, so a light added twice has to be removed twice. The light itself
// is not deleted.
bool Renderer::removeLight(LumoUtils::LightInterface* l) {
  auto& lights = impl->tracer.sdkLights;
  const auto it = std::find(lights.begin(), lights.end(), l);
  if (it == lights.end()) return false;
  lights.erase(it);
  return true;
}

void Renderer::setLightSamplers(bool on) { impl->tracer.sdkLightSamplers = on; }
void Renderer::setGroundPlane(const GroundPlane& p) { impl->tracer.plane = p; }
void Renderer::setCamera(const CameraSetup& c) { impl->camera = c; }

void Renderer::addMedium(LumoUtils::Medium* m, bool global) { impl->tracer.addMedium(m, global); }

// The set-up that render does itself, for shading through a ShadingSession. setCamera only stores
// the camera; the axes follow here, so call this again after changing it.
void Renderer::prepare() {
  impl->tracer.buildLayout();
  impl->setUpCamera();
}

struct ShadingSession::State {
  ThreadState thread;
};

// Points at the renderer's tracer, so the renderer must outlive the session. Its counters are read
// with stats and do not enter the renderer's own.
ShadingSession::ShadingSession(Renderer& r, int index) : state(new State) {
  ThreadState& ts = state->thread;
  ts.data.index = index;
  ts.data.allocator = &ts;
  ts.tracer = &r.impl->tracer;
  ts.sequence.threadCount = r.impl->tracer.core.settings.numThreads;
}

ShadingSession::~ShadingSession() {
  // ThreadState has no destructor that frees the pool, so this comes first. Contexts handed out by
  // cameraRay end here too.
  state->thread.freeAll();
  delete state;
}

// Gives a camera context that is set up but not yet traced, or null when memory runs out. The key
// is made as in renderPixel, so equal sample indices get equal keys. The direction is also stored
// as unitDirection and is not normalized here.
LumoUtils::LumoContext* ShadingSession::cameraRay(const Vector& origin, const Vector& direction, int sampleIndex) {
  RenderContext* c = state->thread.take();
  if (!c) return nullptr;
  c->begin(nullptr);
  c->sampleIndex = sampleIndex;
  c->rayKey = uint32_t(sampleIndex) * 2654435761u + 1u;
  if (!c->rayKey) c->rayKey = 1;
  c->rayFlags = LumoUtils::kRayCamera;
  c->passValue = 2;
  c->rayOrigin = c->startPoint = origin;
  c->rayDirection = c->unitDirection = direction;
  c->tMin = 0;
  ++state->thread.cameraRays;
  return c;
}

RenderStats ShadingSession::stats() const {
  RenderStats st;
  const ThreadState& ts = state->thread;
  st.cameraRays = ts.cameraRays;
  st.shadowRays = ts.shadowRays;
  st.bsdfLent = ts.bsdfLent;
  st.bsdfReturned = ts.bsdfReturned;
  st.lightSamplersLent = ts.lightSamplersLent;
  st.lightSamplersReturned = ts.lightSamplersReturned;
  st.tracedRays = ts.tracedRays;
  st.threads = 1;
  return st;
}

void Renderer::addRenderElement(int type, const char* name) {
  // Held by pointer, so the address given to the core stays valid when this vector grows.
  impl->elementObjects.emplace_back(new LumoUtils::RenderElement(type, name));
  impl->tracer.core.elements.elements.push_back(impl->elementObjects.back().get());
}

bool Renderer::render(LumoUtils::ThreadManager* manager, int threads) {
  Impl& r = *impl;
  // Frees the images of the render before, so pixel pointers taken from them end here.
  clearImages();
  r.error.clear();
  r.stats = RenderStats();
  r.failed.store(false);
  r.nextRow.store(0);
  const LumoUtils::RenderSettings& s = r.tracer.core.settings;
  if (s.imageWidth <= 0 || s.imageHeight <= 0 || s.imageWidth > 65536 || s.imageHeight > 65536) {
    r.error = "[ERROR] Renderer: bad image size\n";
    ::renderLog("%s", r.error.c_str());
    return false;
  }
  if (r.tracer.core.elements.getCount() > 64) {
    r.error = "[ERROR] Renderer: more than 64 render elements\n";
    ::renderLog("%s", r.error.c_str());
    return false;
  }
  r.tracer.buildLayout();
  r.setUpCamera();
  bool ok = allocImage(r.beauty, s.imageWidth, s.imageHeight);
  // After the first failed allocation no more are tried; clearImages then frees those that
  // succeeded.
  r.elements.assign(size_t(r.tracer.core.elements.getCount()), Image());
  for (Image& e : r.elements) ok = ok && allocImage(e, s.imageWidth, s.imageHeight);
  if (!ok) {
    char line[160];
    std::snprintf(line, sizeof line, "[ERROR] Renderer: not enough memory for the image buffers (%d x %d)\n",
                  s.imageWidth, s.imageHeight);
    r.error = line;
    ::renderLog("%s", line);
    clearImages();
    return false;
  }

  // proc is a local and the thread states are collected right after, so runThreads must not return
  // before its threads have finished.
  RenderProcedure proc(r);
  if (manager)
    manager->runThreads(threads, &proc, nullptr, 0);
  else
    r.runThread(0);

  for (auto& slot : r.threads) {
    ThreadState* ts = slot.exchange(nullptr);
    if (!ts) continue;
    ++r.stats.threads;
    r.stats.cameraRays += ts->cameraRays;
    r.stats.shadowRays += ts->shadowRays;
    r.stats.bsdfLent += ts->bsdfLent;
    r.stats.bsdfReturned += ts->bsdfReturned;
    r.stats.lightSamplersLent += ts->lightSamplersLent;
    r.stats.lightSamplersReturned += ts->lightSamplersReturned;
    r.stats.tracedRays += ts->tracedRays;
    // The pool goes before the state that lists it. The state was built by placement new, so its
    // destructor is called by hand and the block returned to the render heap.
    ts->freeAll();
    ts->~ThreadState();
    renderFree(ts);
  }
  if (r.stats.threads == 0 && r.error.empty()) r.error = "[ERROR] Renderer: no render thread ran\n";
  // An error from one thread discards the whole image, even if the others finished their rows.
  if (!r.error.empty()) {
    ::renderLog("%s", r.error.c_str());
    clearImages();
    return false;
  }
  return true;
}

void Renderer::setAtmospherics(const std::vector<::Atmospheric*>& effects, TimeValue t) {
  impl->atmospherics = effects;
  impl->atmosphericTime = t;
}

const Image& Renderer::beauty() const { return impl->beauty; }
int Renderer::elementCount() const { return int(impl->elements.size()); }
// An index out of range gives the empty image rather than failing.
const Image& Renderer::element(int i) const {
  return i >= 0 && size_t(i) < impl->elements.size() ? impl->elements[size_t(i)] : impl->empty;
}
const std::string& Renderer::lastError() const { return impl->error; }
RenderStats Renderer::stats() const { return impl->stats; }

void Renderer::clearImages() {
  freeImage(impl->beauty);
  for (Image& e : impl->elements) freeImage(e);
  impl->elements.clear();
}

}  // namespace lumostub
