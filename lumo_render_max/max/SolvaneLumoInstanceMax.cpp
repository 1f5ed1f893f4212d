// The render instance of a SolvaneFX shader: ray-record slots, generator registration and the
// shade-data answers.
#include "max/SolvaneLumoInstanceMax.h"

#include <cstring>

#include <lumo/GeometryManager.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>

#include "Log.h"
#include "lumo/RayData.h"
#include "lumo/VolumeShaderLumo.h"
#include "sol_alloc.h"

namespace {

using RayDataList = VolumeShaderLumo::RayDataList;
using ThreadRayData = VolumeShaderLumo::ThreadRayData;

// Ties the shader's per-thread ray lists and its geometry generator to the renderer's life cycle.
// The lists are built at render begin, checked and cleared at each frame begin, and freed at
// render end. The generator is registered with the geometry manager during the frame and removed
// at frame end when the renderer asks for cleared geometry. All this state lives in the shader, so
// without one these calls do no more than the base class part.
LumoUtils::GeometryManager* geometryManager(LumoUtils::LumoCore* core) {
  const LumoUtils::RenderSettings* settings = core ? core->findSettings() : nullptr;
  return settings ? settings->geometryManager : nullptr;
}

// One empty list per render thread; a failure leaves the slot without lists (count 0).
void allocateSlot(ThreadRayData& slot, int threads) {
  // Freeing first means that a rebuild does not leak the old lists and that the early returns
  // below leave the slot empty.
  VolumeShaderLumo::freeThreadRayData(slot);
  if (threads < 1) return;
  auto** lists = static_cast<RayDataList**>(lumalloc(sizeof(RayDataList*) * size_t(threads)));
  if (!lists) return;
  slot.lists = lists;
  for (int i = 0; i < threads; ++i) {
    lists[i] = RayDataList::create();
    if (!lists[i]) {
      VolumeShaderLumo::freeThreadRayData(slot);
      return;
    }
    // The count grows only after a list exists, so it covers just the filled entries. If the
    // fourth create fails, count is 3 and the rest of the array is still unset.
    slot.count = i + 1;
  }
}

}  // namespace

SolvaneLumoInstanceMax::SolvaneLumoInstanceMax(VolumeShaderLumo* forShader) : shader(forShader) {}

SolvaneLumoInstanceMax::~SolvaneLumoInstanceMax() = default;

int SolvaneLumoInstanceMax::renderThreadCount(LumoUtils::LumoCore* core) {
  // A missing core or missing settings gives 0 without a log line; only a count out of range is
  // logged.
  const LumoUtils::RenderSettings* settings = core ? core->findSettings() : nullptr;
  if (!settings) return 0;
  const int n = settings->numThreads;
  if (n < 1 || n > kMaxRenderThreads) {
    logMessage("[ERROR] Render thread count %d is outside 1..%d: no per-thread data\n", n, int(kMaxRenderThreads));
    return 0;
  }
  return n;
}

void SolvaneLumoInstanceMax::rebuildRayData(LumoUtils::LumoCore* c) {
  const int n = renderThreadCount(c);
  // With n = 0 this only empties the slots.
  for (ThreadRayData& slot : shader->rayData) allocateSlot(slot, n);
}

void SolvaneLumoInstanceMax::renderBegin(TimeValue t, LumoUtils::LumoCore* c) {
  LumoRenderInstance::renderBegin(t, c);
  if (shader) rebuildRayData(c);
}

void SolvaneLumoInstanceMax::frameBegin(TimeValue t, LumoUtils::LumoCore* c) {
  flags |= 0x4;
  LumoRenderInstance::frameBegin(t, c);
  if (!shader) return;
  const int n = renderThreadCount(c);
  for (ThreadRayData& slot : shader->rayData) {
    // A slot made for another thread count is made again.
    if (!slot.lists || slot.count != n) allocateSlot(slot, n);
    for (int32_t i = 0; i < slot.count; ++i) {
      RayDataList* list = slot.lists[i];
      // Only the keys are zeroed; the entries and their count stay in place.
      for (int32_t e = 0; list && e < list->count; ++e) list->entries[e].key = 0;
    }
  }
}

void SolvaneLumoInstanceMax::registerPrimitive(LumoUtils::LumoCore* c) {
  LumoUtils::GeometryManager* manager = geometryManager(c);
  if (!manager || !shader) return;
  // Two ids are drawn: the first goes to addGenerator, the second into the generator. The
  // generator's fields are set before the manager receives it.
  const int first = manager->newPrimitiveId();
  const int second = manager->newPrimitiveId();
  VolumeShaderLumo::LMGeomGenerator& generator = shader->geomGenerator;
  generator.primitiveId = second;
  // Stored as an untyped pointer to the LumoShadeData part, so a reader must cast it back to
  // exactly that type; other bases may lie at other addresses.
  generator.instanceData = shadeDataTarget();
  manager->addGenerator(&generator, &generator, first);
}

void SolvaneLumoInstanceMax::frameEnd(LumoUtils::LumoCore* c) {
  LumoRenderInstance::frameEnd(c);
  LumoUtils::GeometryManager* manager = geometryManager(c);
  if (manager && shader && LumoUtils::needsClearGeometry(c)) manager->removeGenerator(&shader->geomGenerator);
}

void SolvaneLumoInstanceMax::renderEnd(LumoUtils::LumoCore* c) {
  LumoRenderInstance::renderEnd(c);
  if (!shader) return;
  for (ThreadRayData& slot : shader->rayData) VolumeShaderLumo::freeThreadRayData(slot);
}

PluginInterface* SolvaneLumoInstanceMax::newInterface(uint32_t id) {
  if (id == LumoUtils::kIdDefaultShadeData) return static_cast<LumoUtils::DefaultLumoShadeData*>(this);
  return LumoUtils::LumoShadeData::newInterface(id);
}

int SolvaneLumoInstanceMax::getShadeDataBlock32(void* out32) {
  std::memset(out32, 0, 32);
  return 0;
}

int SolvaneLumoInstanceMax::getShadeDataBlock48(void* out48) {
  // Three rows of four floats, 48 bytes: the unit axes, with a fourth value of 1 in the last row.
  static const float kFrame[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1};
  std::memcpy(out48, kFrame, sizeof kFrame);
  return 0;
}

void SolvaneLumoInstanceMax::getShadeDataTag(void* out16) {
  static const float kTag[4] = {0, 0, 1, 1};
  std::memcpy(out16, kTag, sizeof kTag);
}

int SolvaneLumoInstanceMax::getShadeDataFrameAt(void* out48, const LumoUtils::LumoContext& context) {
  const int r = getShadeDataBlock48(out48);
  const float s = context.backFace ? -1.0f : 1.0f;
  const float n[4] = {s * context.normal.x, s * context.normal.y, s * context.normal.z, 0};
  // Overwrites floats 8 to 11, the last row. A normal of (0, 0, 1) on a back face gives (0, 0, -1,
  // 0), so the fixed frame's trailing 1 is gone too.
  std::memcpy(static_cast<float*>(out48) + 8, n, sizeof n);
  return r;
}
