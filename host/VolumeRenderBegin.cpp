// Render begin and end of a volume shader: the bridge's steps over the renderer allocator.
#include "VolumeRenderBegin.h"

#include <new>

#include <lumo/LumoCore.h>

#include "Log.h"
#include "lumo/RayData.h"
#include "lumo/ThreadBuffer.h"
#include "sol_alloc.h"

namespace host {

namespace {

bool makeThreadBuffers(VolumeShaderLumo& shader, int threads) {
  shader.resetThreadBuffers();
  void* p = lumalloc(sizeof(VolumeShaderLumo::ThreadBuffer) * size_t(threads));
  if (!p) return false;
  auto* buffers = static_cast<VolumeShaderLumo::ThreadBuffer*>(p);
  // lumalloc returns raw memory, so each buffer is constructed in place. The shader receives the
  // pointer and count only once all of them exist.
  for (int i = 0; i < threads; ++i) new (buffers + i) VolumeShaderLumo::ThreadBuffer();
  shader.threadBuffers = buffers;
  shader.threadBufferCount = threads;
  return true;
}

bool makeSlot(VolumeShaderLumo::ThreadRayData& slot, int threads) {
  VolumeShaderLumo::freeThreadRayData(slot);
  auto** lists = static_cast<VolumeShaderLumo::RayDataList**>(
      lumalloc(sizeof(VolumeShaderLumo::RayDataList*) * size_t(threads)));
  if (!lists) return false;
  // The slot takes the array before it is filled, so that endVolumeRender can reach it if a later
  // list fails.
  slot.lists = lists;
  slot.count = 0;
  for (int i = 0; i < threads; ++i) {
    lists[i] = VolumeShaderLumo::RayDataList::create();
    if (!lists[i]) return false;
    // The count rises with each list made. If the third create fails, it stands at 2 and the unset
    // entries lie outside it.
    slot.count = i + 1;
  }
  return true;
}

}  // namespace

bool beginVolumeRender(VolumeShaderLumo& shader, LumoUtils::LumoCore* renderer, int threads,
                       LumoUtils::LumoShadeData* instanceShadeData, void* instanceData) {
  if (threads < 1 && renderer) threads = renderer->getSettings().numThreads;
  // Covers both a null renderer and a renderer whose setting is below 1, so the array sizes below
  // are never zero or negative.
  if (threads < 1) threads = 1;
  shader.instanceShadeData = instanceShadeData;
  shader.geomGenerator.instanceData = instanceData;
  shader.renderer = renderer;
  shader.rendererContext = renderer;
  bool ok = makeThreadBuffers(shader, threads);
  // After the first failure the remaining slots are skipped, and the cleanup below still visits
  // every slot.
  for (VolumeShaderLumo::ThreadRayData& slot : shader.rayData)
    if (ok) ok = makeSlot(slot, threads);
  if (ok) return true;
  logMessage("[ERROR] beginVolumeRender: no memory for %d render threads\n", threads);
  endVolumeRender(shader);
  // endVolumeRender frees only the ray slots, so the thread buffers need their own reset.
  shader.resetThreadBuffers();
  return false;
}

void endVolumeRender(VolumeShaderLumo& shader) {
  for (VolumeShaderLumo::ThreadRayData& slot : shader.rayData)
    VolumeShaderLumo::freeThreadRayData(slot);
}

}  // namespace host
