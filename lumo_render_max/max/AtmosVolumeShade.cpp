// atmosVolumeShadeLumo: one atmospheric ray segment of the host's volume list shaded through
// the volume core, with the renderer's illuminator, the fire-light and exclusion-list rules of
// shadow rays and the host's sample counts.
#include <atomic>
#include <cmath>
#include <utility>

#include <lumo/LumoContext.h>
#include <lumo/LumoShadeContext.h>
#include <lumo/VectorMath.h>
#include <max/excllist.h>
#include <max/iparamb2.h>
#include <max/shadectx.h>

#include "Log.h"
#include "lumo/IlluminatorLumo.h"
#include "lumo/QNDTree.h"
#include "lumo/QNDTreeAtmosphericContext.h"
#include "max/AtmosVolumeShade.h"
#include "max/HostVolumeList.h"
#include "max/IVolumeShader3dsMax.h"
#include "max/RenderAbort.h"
#include "max/ShadowVolumeFilter.h"
#include "max/SolLumoExports.h"
#include "sol_alloc.h"
#include "volume/AtmosphericShading.h"

namespace {

using LumoUtils::Vector;
using Illum = VolumeShader::Illuminator;

// More volumes than this are first asked of the instance tree.
constexpr int kDirectVolumes = 10;
constexpr int kElementFireLight = 0x20;
// Either of these bits makes sampleCount read the GI count instead of the camera count.
constexpr int kRaysOfGISamples = Illum::kRaySecondary | Illum::kRayReduced;
// Volumes filtered on the stack; longer lists are copied to the heap.
constexpr int kStackVolumes = 64;

// Powers of two, so that one atomic word remembers each kind of message separately.
enum : unsigned { kLogNoList = 1, kLogNoContext = 2, kLogNoVolumes = 4, kLogNoSettings = 8, kLogNoMemory = 16 };
std::atomic<unsigned> g_logged{0};

// fetch_or hands back the old word, so when several threads report the same kind at once just one
// of them logs. With 1 stored, bit 4 gives true and leaves 5; the next call with 4 gives false.
bool firstInRender(unsigned bit) { return !(g_logged.fetch_or(bit) & bit); }

LumoUtils::LumoShadeContext* lumoShadeContext(ShadeContext* sc) {
  // The class ID is compared before the cast because the host may pass a shade context of another
  // class, which has no lumoContext to read.
  return sc && sc->ClassID() == LUMO_SHADE_CONTEXT_CLASS_ID ? static_cast<LumoUtils::LumoShadeContext*>(sc)
                                                            : nullptr;
}

// 0 with probabilistic shading off; else the GI or the camera count, at least 1.
int sampleCount(HostVolumeList& list, const Illum& illum) {
  auto* settings = static_cast<char*>(list.renderSettings());
  // The parameter block pointer is read in place, at a byte offset inside the host's settings
  // object. Null settings and a null block end in the same logged answer of 0.
  IParamBlock2* block =
      settings ? *reinterpret_cast<IParamBlock2**>(settings + HostVolumeList::kRenderSettingsParamBlock) : nullptr;
  if (!block) {
    if (firstInRender(kLogNoSettings)) logMessage("[ERROR] atmosVolumeShadeLumo: the host has no render settings\n");
    return 0;
  }
  if (block->GetInt(HostVolumeList::kProbabilisticShading, 0) == 0) return 0;
  const int n = block->GetInt((illum.rayKindFlags & kRaysOfGISamples) ? HostVolumeList::kSamplesGI
                                                                      : HostVolumeList::kSamples,
                              0);
  return n < 0 ? 1 : n;
}

// The first host volume whose fire light casts this ray; lightOff set when one is off.
bool fromOwnFireLight(HostVolumeList& list, const LumoUtils::LumoContext* context, int& lightOff) {
  SOLUtils::SolArray<HostVolumeList::VolumeHost>* hosts = list.volumeHosts();
  // The walk stops at the first match, so lightOff reflects only the hosts asked up to then.
  // Entries without an owner or a shader are passed over.
  for (int i = 0; hosts && i < hosts->count; ++i) {
    const HostVolumeList::VolumeHost& h = hosts->items[i];
    if (h.owner && h.shader && h.shader->matchesFireLight(context, &lightOff)) return true;
  }
  return false;
}

}  // namespace

void resetAtmosVolumeShadeLog() { g_logged.store(0); }

// False means that nothing was shaded and neither output array was written. On true, transparency
// is filled if given, and colour is filled if given and the ray is no shadow ray.
SOL_LUMO_EXPORT bool atmosVolumeShadeLumo(HostVolumeList* list, ShadeContext* sc, const Point3& p0, const Point3& p1,
                                          float* colour, float* transparency) {
  if (!list || !sc) {
    if (firstInRender(kLogNoList))
      logMessage("[ERROR] atmosVolumeShadeLumo: no %s\n", list ? "shade context" : "volume list");
    return false;
  }
  LumoUtils::LumoShadeContext* lsc = lumoShadeContext(sc);
  LumoUtils::LumoContext* context = lsc ? lsc->lumoContext : nullptr;
  if (!context) {
    if (firstInRender(kLogNoContext))
      logMessage("[ERROR] atmosVolumeShadeLumo: the shade context carries no renderer context\n");
    return false;
  }
  // Either sign is enough: the host's shading mode or the renderer's own flag on the context.
  const bool shadowRay = sc->mode == SCMODE_SHADOW || (context->flagsByte & LumoUtils::LumoContextFields::kFlagShadowRay);
  const Point3 a = sc->PointTo(p0, REF_WORLD), b = sc->PointTo(p1, REF_WORLD);
  Vector start(a.x, a.y, a.z), end(b.x, b.y, b.z);
  // A shadow ray runs from the light to the point unless the renderer already turned it.
  if (shadowRay && !context->link) std::swap(start, end);
  // Taken after the swap, so direction, length and the tests below follow the ray as it is shaded.
  const Vector d = end - start;
  const float squared = LumoUtils::dot(d, d);
  // Segments shorter than 1e-6 are dropped before the division by the length. Written as a
  // negation, the test also drops a NaN from bad end points.
  if (!(squared >= 1e-12f)) return false;
  const float length = std::sqrt(squared);
  const Vector dir = d * (1.0f / length);
  const float time = float(lsc->motionBlurTime);
  const int threadIndex = context->threadData ? context->threadData->index : 0;

  SOLUtils::SolArray<VolumeShader*>* volumes = list->volumes();
  // An empty list may come without storage; only a positive count needs the items.
  if (!volumes || volumes->count < 0 || (volumes->count > 0 && !volumes->items)) {
    if (firstInRender(kLogNoVolumes)) logMessage("[ERROR] atmosVolumeShadeLumo: the host has no volume list\n");
    return false;
  }
  const int count = int(volumes->count);
  QNDTree* tree = list->instanceTree();
  // With 11 volumes an enabled tree is asked, with 10 the list tests the segment itself. Either
  // way a miss returns before the illuminator is built.
  if (tree && tree->enabled.load() && count > kDirectVolumes) {
    const int hit = tree->anyRayHit(&start, &dir, 0.0f, length, threadIndex);
    // Looked at before the hit, because the answer of a failed walk says nothing about the
    // segment; the render is aborted instead.
    if (tree->failed.load()) {
      abortRenderOutOfMemory();
      return false;
    }
    if (!hit) return false;
  } else if (!list->testSegment(time, start, dir, length)) {
    return false;
  }

  VolumeShaderLumo::IlluminatorLumo illum(context, false);
  illum.threadIndex = threadIndex;
  illum.getCameraParams(illum.camera);
  illum.beginShade();

  int lightOff = 0;
  if (shadowRay || (context->flagsByte & LumoUtils::LumoContextFields::kFlagLightSample)) {
    // A ray cast by the fire light of one of the host's volumes is not shaded here at all. The
    // call also fills lightOff, which the shading needs later, so it has to come first.
    if (fromOwnFireLight(*list, context, lightOff)) return false;
    if (shadowRay) illum.elementFlags &= ~kElementFireLight;
  }
  // The bit is set or cleared outright, so the decision made above replaces whatever the
  // illuminator started with.
  if (shadowRay)
    illum.rayKindFlags |= Illum::kRayShadow;
  else
    illum.rayKindFlags &= ~Illum::kRayShadow;
  const int samples = sampleCount(*list, illum);

  // The host's own array is shaded directly unless an exclusion list calls for a copy.
  VolumeShader* const* shaded = volumes->items;
  int shadedCount = count;
  VolumeShader* onStack[kStackVolumes];
  VolumeShader** onHeap = nullptr;
  ExclList* excl = sc->atmosSkipLight ? sc->atmosSkipLight->GetExclList() : nullptr;
  if (excl && count > 0) {
    // The filter works on a copy, so the host's array, which other calls also read, keeps its
    // order and content. Up to 64 pointers fit on the stack; 65 go to the heap.
    VolumeShader** copy = onStack;
    if (count > kStackVolumes) {
      copy = onHeap = static_cast<VolumeShader**>(lumalloc(size_t(count) * sizeof(VolumeShader*)));
      if (!copy) {
        if (firstInRender(kLogNoMemory))
          logMessage("[ERROR] atmosVolumeShadeLumo: no memory to filter %d volumes\n", count);
        illum.endShade();
        return false;
      }
    }
    for (int i = 0; i < count; ++i) copy[i] = volumes->items[i];
    // Only shadow rays drop volumes; for other rays the copy is shaded at its full count.
    if (shadowRay) shadedCount = filterVolumesForShadow(copy, count, *excl);
    shaded = copy;
  }

  QNDTreeAtmosphericContext atmospheric(tree);
  LumoUtils::Color c(0.0f), alpha(0.0f);
  // The caller's colour is the starting value handed to the shading, not just a place for the
  // result.
  if (colour) c = LumoUtils::Color(colour[0], colour[1], colour[2]);
  // Shadow rays pass a null colour to the shading, and the caller's colour array stays as it was.
  const bool withColour = colour && !shadowRay;
  shadeAtmosphericSegments(&atmospheric, start, end, withColour ? &c : nullptr, alpha, illum, time, shaded, shadedCount,
                           lightOff != 0, list->power(), samples);
  if (withColour) {
    colour[0] = c.r;
    colour[1] = c.g;
    colour[2] = c.b;
  }
  if (transparency) {
    transparency[0] = alpha.r;
    transparency[1] = alpha.g;
    transparency[2] = alpha.b;
  }
  // Freed only now because shaded may point into this block; onHeap is still null if the stack was
  // enough.
  lufree(onHeap);
  illum.endShade();
  return true;
}
