// The per-frame preparation of a volume shader.
#include "max/PrepareRenderData.h"

#include <HostGlobals.h>
#include <max/maxtypes.h>
#include <max/mesh.h>

#include "HostRecords.h"
#include "Log.h"
#include "cache/FrameLoader.h"
#include "cache/SolvaneFrameData.h"
#include "max/GridTransforms.h"
#include "max/IVolumeShader3dsMax.h"
#include "max/LegacyRenderFlags.h"
#include "max/LoadRenderFrame.h"
#include "max/MeshTreeMax.h"
#include "max/MotionBlurSetup.h"
#include "max/PostSimulatorMessage.h"
#include "max/PrepareOptions.h"
#include "max/RenderAbort.h"
#include "max/RenderChecks.h"
#include "max/RenderFrameSource.h"
#include "max/SimulatorLayout.h"
#include "max/SimulatorMessages.h"
#include "max/TexmapValidity.h"
#include "max/VolumeRenderData.h"
#include "max/VolumeShaderParams.h"
#include "ShowMessageBox.h"
#include "volume/ISolGridLightCache.h"
#include "volume/VolumeShader.h"

namespace {

// Texture slots and the setting that fills each.
struct TextureSetting {
  int slot;
  const char* name;
};
// The displacement map is not in this table because its slot is filled only while the
// "displacement" setting is on.
const TextureSetting kTextures[] = {{VolumeRenderData::kEmissionTexture, "etxt"},
                                    {VolumeRenderData::kEmissionTransparencyTexture, "ettxt"},
                                    {VolumeRenderData::kDiffuseTexture, "dtxt"},
                                    {VolumeRenderData::kTransparencyTexture, "ttxt"},
                                    {VolumeRenderData::kSurfaceTexture, "stex"}};

// The shader flags of which one must be set for a texture slot to be brought to the render
// time; 0: always.
uint32_t textureFlags(int slot) {
  // Either flag of a pair is enough. The displacement slot has no case, so it falls to 0 and is
  // brought to the render time whenever it holds a map.
  switch (slot) {
    case VolumeRenderData::kEmissionTexture: return VolumeFlag::kEmissionTexture | VolumeFlag::kEmissionModulated;
    case VolumeRenderData::kDiffuseTexture: return VolumeFlag::kDiffuseTexture | VolumeFlag::kDiffuseModulated;
    case VolumeRenderData::kTransparencyTexture: return VolumeFlag::kOpacityTexture | VolumeFlag::kOpacityModulated;
    case VolumeRenderData::kSurfaceTexture: return VolumeFlag::kSurfaceTexture;
    case VolumeRenderData::kEmissionTransparencyTexture:
      return VolumeFlag::kEmissionOpacityTexture | VolumeFlag::kEmissionOpacityModulated;
    default: return 0;
  }
}

void logParameters(ISimulatorParams* sim, INode* node, int t) {
  HostGlobals* globals = hostGlobals();
  if (!globals) return;
  static const MCHAR kNoName[1] = {0};
  globals->paramLogger.logReferenceMaker(simObject(sim), 0, t, node ? node->GetName() : kNoName,
                                         node ? node->GetHandle() : 0);
}

// The static transforms from the grid transform G and the node transform N; false when either
// cannot be inverted.
bool setStaticTransforms(VolumeRenderData* rd, IVolumeShader3dsMax* shader, const Matrix3& G, const Matrix3& N) {
  Matrix3 gridInverse, worldToGrid;
  // Both inversions come before any write, so a failure leaves the render data and the shader's
  // transforms untouched.
  if (!checkedInverse(G, gridInverse)) return false;
  // 3ds Max matrices act on row vectors, so M undoes the grid transform first and then applies the
  // node transform. With a G that scales by 2 and an N that moves x by 10, x = 4 becomes 2 and
  // then 12, and worldToGrid takes 12 back to 4.
  const Matrix3 M = gridInverse * N;
  if (!checkedInverse(M, worldToGrid)) return false;
  rd->mapToWorld = rendererTransform(M);
  rd->objectToMap = rendererTransform(gridInverse);
  const LumoUtils::Transform w = rendererTransform(worldToGrid);
  // The same transform is passed twice, and N twice below, because nothing moves during the frame
  // on this path.
  rd->shader->setTransforms(w, w, rendererTransform(G));
  shader->setTransforms(rd->shader->renderParams.moblur != 0, &N, &N);
  return true;
}

void setupCutter(VolumeRenderData* rd, ISimulatorParams* sim, int t) {
  INode* node = rd->node;
  if (!node || sim->getInt("usegizmo", 0.0, 0) == 0 || !node->Renderable() || node->IsNodeHidden(TRUE)) return;
  INode* gizmo = sim->getNode("gizmo", t, 0);
  MeshTreeMax* tree = gizmo ? createMeshTreeMax(gizmo, true, 0) : nullptr;
  // The reference is replaced even when no mesh tree could be made, so a cutter from an earlier
  // frame does not stay attached to the simulator.
  simObject(sim)->ReplaceReference(0, tree);
  if (!tree) return;
  tree->Update(t);
  tree->mesh.buildRenderNormals();
  IParamBlock2* block = nullptr;
  const short id = sim->findParam("dontshow", &block);
  // The muted test comes first, so the search for open edges is not run for a message that would
  // not be shown.
  if (!isMessageMuted(block, ParamID(id), kMsgOpenCutterEdges)) {
    BitArray open;
    tree->mesh.FindOpenEdges(open);
    if (open.NumberSet() > 0) postSimulatorMessageById(sim, node, kMsgOpenCutterEdges);
  }
  const LumoUtils::Transform objectToWorld = rendererTransform(gizmo->GetObjectTM(t));
  rd->shader->setCutterTransforms(objectToWorld, objectToWorld);
}

}  // namespace

bool prepareRenderData(ISimulatorParams* sim, IVolumeShader3dsMax* shader, int t, bool useRamps, uint32_t options) {
  return prepareRenderData(sim, shader, t, useRamps, options, defaultRenderFrameSource());
}

// Runs the preparation in a fixed order: load the frame, read ramps, textures and parameters,
// place the grid, then set up cutter, light cache and lighting. Later steps use the flags,
// transforms and channels left by earlier ones. A true result does not promise something to
// render, since an abort and an unplaceable grid return true as well.
bool prepareRenderData(ISimulatorParams* sim, IVolumeShader3dsMax* shader, int t, bool useRamps, uint32_t options,
                       RenderFrameSource& source) {
  ISolvaneFXVolRendSampler* sampler = shader ? shader->getVolRendSampler() : nullptr;
  VolumeRenderData* rd = shader ? shader->getRenderData() : nullptr;
  if (!sim || !sampler || !rd) {
    logMessage("[ERROR] prepareRenderData: no simulator, shader, sampler or render data\n");
    return false;
  }
  VolumeShader* vs = static_cast<VolumeShader*>(sampler);
  const bool held = frameHeldByHost(sim);
  const PrepareOptions o = prepareOptions(options, held);
  applyLegacyRenderFlags(sim);

  // Only a shader already bound to a grid may skip the work; one without kGridBound is prepared
  // again even for the same time.
  if ((vs->flags & VolumeFlag::kGridBound) && rd->preparedTime == t) {
    logMessage("skip prepareRenderData() preparedTime:%d t:%d\n", rd->preparedTime, t);
    return false;
  }
  INode* node = rd->node;
  SOLUtils::SolString name(node ? node->GetName() : nullptr);
  logMessage("prepareRenderData() of %s %d\n", name.text(), t);
  // The time is recorded before the work starts, so it marks the attempt and not its success.
  rd->preparedTime = t;
  logParameters(sim, node, t);

  FrameLoadResult loaded;
  loadRenderFrame(sim, &loaded, t, o.loadMode2 ? 2 : 1, node, source);
  shader->prepareThreadData(held);
  vs->renderParams.mbmult = sim->getFloat("mbmult", t, 0);

  RenderRamps* ramps = simRenderRamps(sim);
  // Read after the load and possibly null; the grid placement and the fire opacity check below
  // allow for that.
  SolvaneFrameData* frame = simFrameLoader(sim)->currentFrame;
  if (useRamps) {
    for (int which = 0; which < 3; ++which) setupChannelArgs(ramps, which, sim, frame, false);
    // Each table is built only when it is absent, so existing ones are kept.
    if (!ramps->emissionCurve) ramps->buildEmissionTables(double(t));
    if (!ramps->diffuseColors) ramps->buildDiffuseColors(double(t));
    if (!ramps->opacityCurve) ramps->buildOpacityCurve(double(t));
  }

  // All slots are emptied first, so a slot not filled again, such as displacement with its setting
  // off, does not keep the map of an earlier frame.
  for (Texmap*& map : rd->textures) map = nullptr;
  for (const TextureSetting& s : kTextures) rd->textures[s.slot] = sim->getTexmap(s.name, t, 0);
  if (sim->getInt("displacement", t, 0) != 0)
    rd->textures[VolumeRenderData::kDisplacementTexture] = sim->getTexmap("displ2", t, 0);

  Matrix3 N;
  shader->getSimulatorTransform(&N, node, t);
  // A true result ends the render: the host's abort flag is raised without a message, and no later
  // step runs.
  if (readVolumeShaderParams(ramps, sim, vs, frame, &N, t, o.skipDisplacement, o.displacementArg, useRamps)) {
    HostGlobals* globals = hostGlobals();
    abortRenderOnce(globals ? &globals->abortFlag : nullptr, nullptr);
    return true;
  }

  for (int slot = 0; slot < VolumeRenderData::kTextureSlots; ++slot) {
    Texmap* map = rd->textures[slot];
    const uint32_t need = textureFlags(slot);
    if (!map || (need && !(vs->flags & need))) continue;
    Interval valid;
    // The interval is not used; the call is made to bring the map to time t before render threads
    // evaluate it.
    getValidityInterval(&valid, map, t);
  }
  // 3ds Max counts 4800 ticks per second and the factor is 1/4800, so the duration is in seconds:
  // at 30 frames per second, 160 ticks give about 0.0333.
  vs->renderParams.frameDuration = float(GetTicksPerFrame()) * 0.00020833334f;
  if (node) shader->readNodeProperties(node);

  // Transforms.
  bool unusable = false;
  // With skipMotionBlur set, setupMotionBlur is not called and unusable stays false, so the static
  // placement below is used.
  const bool blurred = !o.skipMotionBlur && setupMotionBlur(rd, sim, t, rd->motionBlurOverride, &unusable);
  if (!blurred && !unusable) {
    // Without a loaded frame the grid is placed by the default transform kept with the ramps.
    const Matrix3 G = matrixFromRows(frame ? frame->transform : ramps->defaultGridTransform);
    if (!setStaticTransforms(rd, shader, G, N)) {
      logMessage("[ERROR] prepareRenderData: the grid or node transform cannot be inverted, nothing is rendered\n");
      // With its channels released, the shader has no grid data left from a frame that cannot be
      // placed.
      vs->releaseChannels();
      unusable = true;
    }
  }
  if (unusable) return true;

  if (!o.skipCutter) setupCutter(rd, sim, t);
  if (frame) checkFireOpacityMode(rd, sim, o.quietChecks);

  // The allocation is the last operand, so it is attempted only for a non-isosurface shader that
  // wants the light cache and has one.
  if (!o.skipLightCacheCheck && !(vs->flags & VolumeFlag::kIsosurface) && (vs->flags & VolumeFlag::kLightCache) &&
      vs->lightCache && !vs->lightCache->allocateGridLightCache(vs, vs->gridSize)) {
    // The flag is cleared so that the shader no longer counts on a cache that was not allocated;
    // lightCacheFailed below records the reason for the false result.
    vs->flags &= ~uint32_t(VolumeFlag::kLightCache);
    freeRenderParamBuffers(ramps);
    // The shader's ramps pointed into the freed tables.
    vs->emissionRamp = nullptr;
    vs->emissionOpacityRamp = nullptr;
    vs->diffuseRamp = nullptr;
    vs->opacityRamp = nullptr;
    vs->lightCacheFailed = 1;
    return false;
  }
  // Lighting comes last because its pre-pass works on the shader as the steps above have set it
  // up.
  if (!o.skipLighting) shader->prepareLighting(sim, t);
  return true;
}
