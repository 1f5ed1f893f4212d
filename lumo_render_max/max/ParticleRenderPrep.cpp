// The particle shader's per-frame preparation over the host's particle shader object, the
// atmospheric-mode export and the warning boxes.
#include "max/ParticleRenderPrep.h"

#include <max/maxapi.h>
#include <max/maxtypes.h>
#include <max/render.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include <lumo/ProgressCallback.h>

#include <HostGlobals.h>
#include "HostRecords.h"
#include "Log.h"
#include "ShowMessageBox.h"
#include "SolString.h"
#include "TextConversion.h"
#include "cache/SolvaneFrameData.h"
#include "max/HostParticleShader.h"
#include "max/IParticleShader3dsMax.h"
#include "max/LibraryStartup.h"
#include "max/MeshTreeMax.h"
#include "max/ParticleRenderData.h"
#include "max/RenderAbort.h"
#include "max/SimulatorAccess.h"
#include "max/SolLumoExports.h"
#include "max/TexmapValidity.h"
#include "particles/ParticleShaderCommon.h"
#include "particles/ParticleSource.h"
#include "volume/VolumeShader.h"

namespace {

using LumoUtils::Transform;
using LumoUtils::Vector;

// Turns a host particle shader object's parameters into frame data in two phases.
// prepareRenderData copies parameters into the volume shader, the common particle part and the
// render record. buildPerFrameData then runs a FrameBuild, which collects the particle systems,
// multiplies the particles if asked, and ends with a fog grid in mode 4 or a particle tree in
// other modes. The build relies on what the first phase left: the record's node and time, the
// mode, the flags and the liquid link. Both phases hold the same lock.
const Class_ID kLumoRendererClassId(0x73bab286, 0x77f8fd0c);
const Class_ID kLumoRendererClassId2(0x698a4b98, 0x4edd05f5);

const char kFoamText[] =
    "Rendering foam with no Liquid Simulator specified will have no proper color tint, in case of colored "
    "liquid.\nPlease connect a Liquid Simulator in the Particle Shader.";
const char kMistText[] =
    "Rendering mist/splash in point mode with Liquid Simulator specified will consume additional memory for the "
    "displacement. You may disable the Liquid Simulator option to prevent this.";
// The two %s take the shader node's name and then the particle system's name; kNoAgeText takes the
// same pair.
const char kNoVelocityText[] =
    "%s: There is no Particle Velocity in the particle system:\n%s.\nMotion Blur for this system will be disabled "
    "for this frame.\nPlease enable Particle Velocity export from the Output rollout and simulate again before "
    "rendering.";
const char kNoAgeText[] =
    "%s: There is no Particle Age in the particle system: %s.\nSize animation by Particle Age for this system will "
    "be disabled for this frame.\nPlease enable Particle Age export from the Output rollout and simulate again "
    "before rendering.";
const char kCollectMemoryText[] =
    "Not enough memory to collect the Solvane FX particles! The particles will not be rendered.";
const char kMultiplyMemoryText[] =
    "Not enough memory to multiply the count of Solvane FX particles! The particles will not be rendered.";
const char kTransferMemoryText[] =
    "Not enough memory to gather the multiplied Solvane FX particles! The particles will not be rendered.";
const char kOptimizeMemoryText[] =
    "Not enough memory to optimize the particle congestion of the Solvane FX particles! The particles will not "
    "be rendered.";
const char kTreeMemoryText[] =
    "Not enough memory to prepare the Solvane FX particles! The particles will not be rendered.";
const char kFogMemoryBox[] =
    "Could not allocate enough memory for the Particle Shader Fog! It will be disabled for this render!\nPlease "
    "increase the Fog Voxel Size and try again.";

// Holds the render bridge's critical section for a scope.
class PrepLock {
 public:
  // With a null section the scope runs unlocked. The destructor tests the same pointer, which
  // keeps enter and leave paired on early returns too.
  PrepLock() : section(renderDataCriticalSection()) {
    if (section) EnterCriticalSection(section);
  }
  ~PrepLock() {
    if (section) LeaveCriticalSection(section);
  }
  PrepLock(const PrepLock&) = delete;
  PrepLock& operator=(const PrepLock&) = delete;

 private:
  CRITICAL_SECTION* section;
};

// Compares the current renderer's class id with the two accepted ids; no core interface or no
// renderer counts as not Lumo.
bool rendererIsLumo() {
  Interface* core = GetCOREInterface();
  Renderer* renderer = core ? core->GetCurrentRenderer(false) : nullptr;
  if (!renderer) return false;
  const Class_ID id = renderer->ClassID();
  return id == kLumoRendererClassId || id == kLumoRendererClassId2;
}

// Changes one bit and keeps the others: 0x90 with bit 0x10 becomes 0x80 when off and stays 0x90
// when on.
void setFlag(uint32_t& flags, uint32_t bit, bool on) { flags = on ? flags | bit : flags & ~bit; }
void setFlag(int32_t& flags, int32_t bit, bool on) { flags = on ? flags | bit : flags & ~bit; }

// A 3ds Max node transform (rows: axes, then translation) as the renderer's transform.
Transform toTransform(const Matrix3& m) {
  Transform out;
  for (int i = 0; i < 3; ++i) {
    const Point3 r = m.GetRow(i);
    out.m.f[i] = Vector(r.x, r.y, r.z);
  }
  const Point3 o = m.GetRow(3);
  out.offs = Vector(o.x, o.y, o.z);
  return out;
}

// The box starts at the origin, so a grid of 64 x 32 x 16 gives {0, 0, 0, 64, 32, 16}.
void setMapBox(ParticleRenderData* data, float x, float y, float z) {
  data->mapBox[0] = data->mapBox[1] = data->mapBox[2] = 0.0f;
  data->mapBox[3] = x;
  data->mapBox[4] = y;
  data->mapBox[5] = z;
}

// The slot is overwritten even by a null map, so no earlier map stays bound.
void bindMap(Texmap*& slot, Texmap* map, int t) {
  slot = map;
  if (!map) return;
  Interval valid;
  getValidityInterval(&valid, map, t);
}

// The per-frame build of one host object: the steps share the shader's parts and stop on the
// first failure, releasing the frame data.
class FrameBuild {
 public:
  // The initialisers read through shader, so it must not be null; buildPerFrameData checks that
  // first.
  FrameBuild(HostParticleShader* host, IParticleShader3dsMax* shader, int t)
      : host(host), shader(shader), t(t),
        data(shader->getRenderData()),
        volume(static_cast<VolumeShader*>(shader->getVolRendSampler())),
        common(shader->getParticleShaderCommon()) {}

  void run();

 private:
  const char* nodeName() const { return nodeNameText.text(); }
  LumoUtils::ProgressCallback* beginProgress(const char* what, int total);
  // True (frame released) when the step aborted or ran out of memory.
  bool stepFailed(LumoUtils::ProgressCallback* progress, const char* memoryText);
  bool collectSystems(bool multiply, int& total, bool& foam);
  void readCollectSettings();
  void freeGathered();
  void setMapTransforms();

  HostParticleShader* host;
  IParticleShader3dsMax* shader;
  int t;
  ParticleRenderData* data;
  VolumeShader* volume;
  ParticleShaderCommon* common;
  SOLUtils::SolString nodeNameText;
  bool showProgress = true;
  bool showWarnings = true;
  // Taken from the render record in run() and used for node lookups, mesh updates and animated
  // parameters, while t serves the motion blur query.
  int time = 0;
};

// Returns null when progress display is off, so callers must accept a null pointer. Longer texts
// are cut to the buffer.
LumoUtils::ProgressCallback* FrameBuild::beginProgress(const char* what, int total) {
  if (!showProgress) return nullptr;
  LumoUtils::ProgressCallback* progress = volume->startProgress();
  char text[512];
  std::snprintf(text, sizeof(text), "%s: %s", nodeName(), what);
  volume->setProgressText(text);
  if (progress) progress->setTotal(total);
  return progress;
}

// The gathered arrays are frame data too: the shader's release does not know them.
bool FrameBuild::stepFailed(LumoUtils::ProgressCallback* progress, const char* memoryText) {
  // Abort is tested first, so a step that was both aborted and out of memory shows no memory
  // message. With progress display off the pointer is null and only the memory flag counts.
  if (progress && progress->getAbort()) {
    HostGlobals* globals = hostGlobals();
    abortRenderOnce(globals ? &globals->abortFlag : nullptr, nullptr);
  } else if (common->outOfMemory.load()) {
    shader->printMessage(memoryText);
  } else {
    return false;
  }
  freeGathered();
  shader->releaseFrameData();
  return true;
}

// Reads the parameters on the preparing thread, so the collection jobs find plain values in
// host->collect and common. Animated values use the record's time; a few switches are read at time
// 0.
void FrameBuild::readCollectSettings() {
  ParticleCollectSettings& s = host->collect;
  const int at = data->time;
  s.time = double(at);
  s.vertoffs = host->getFloat("vertoffs", at);
  s.szlimit = host->getFloat("szlimit", at);
  s.szmulPa = host->getInt("szmul_pa", 0) != 0;
  s.szmul = host->getFloat("szmul", at);
  s.szadd = host->getFloat("szadd", at);
  s.cntmul = host->getFloat("cntmul", at);
  s.pvar = host->getFloat("pvar", at);
  s.szvar = host->getFloat("szvar", at);
  s.szdist = host->getFloat("szdist", at);
  // Sizes can be ignored in mode 3 alone; in other modes && stops before the parameter is looked
  // up.
  s.ignoresize = common->mode == 3 && host->getInt("ignoresize", 0) != 0;
  s.mbstep = host->getFloat("mbstep", at);
  s.mblimit = host->getInt("mblimit", at);
  common->cntmulIncMeth = host->getInt("cntmul_inc_meth", at) != 0 ? 1 : 0;
  common->cntmulIncNbrs = host->getInt("cntmul_inc_nbrs", at);
  float alpha = host->getFloat("ptAlpha", at);
  // Clamped to 0..1, so 1.7 becomes 1. The three point settings below have only a lower limit of
  // 0.
  common->ptAlpha = alpha < 0.0f ? 0.0f : alpha > 1.0f ? 1.0f : alpha;
  const float ptSize = host->getFloat("ptSize", at);
  const float ptShadStren = host->getFloat("ptShadStren", at);
  const float ptSizeExtra = host->getFloat("ptSizeExtra", at);
  common->ptSize = ptSize < 0.0f ? 0.0f : ptSize;
  common->ptShadStren = ptShadStren < 0.0f ? 0.0f : ptShadStren;
  common->ptSizeExtra = ptSizeExtra < 0.0f ? 0.0f : ptSizeExtra;
}

// Runs one job pass per usable system; systems with no node, no valid source or no particles are
// logged and skipped. False means that a pass failed and stepFailed has already released the frame
// data.
bool FrameBuild::collectSystems(bool multiply, int& total, bool& foam) {
  const int count = host->getNodeCount("part_systems");
  if (count < 0) logMessage("[ERROR] Negative particle system count %d\n", count);
  for (int i = 0; i < count; ++i) {
    INode* node = host->getNode("part_systems", time, i);
    if (!node) {
      logMessage("[INFO] Particle system %d has no node\n", i);
      continue;
    }
    ParticleSource* source = host->makeParticleSource(node);
    // If the factory hands back the current source itself, it must not be deleted. The pointer is
    // kept in the host because collectJob takes its source from there.
    if (source != host->currentSource) {
      delete host->currentSource;
      host->currentSource = source;
    }
    if (!source || !source->isValid()) {
      logMessage("[INFO] Particle system %d has no valid source\n", i);
      continue;
    }
    SOLUtils::SolString name;
    source->name(&name);
    // A case-sensitive substring test made before the count is known, so an empty foam system
    // counts as well.
    if (std::strstr(name.text(), "Foam")) foam = true;
    bool singleThreaded = false;
    const int n = source->prepareCollection(host->sourceArgument(), time, 0, &singleThreaded, &host->indexList);
    total += n;
    if (n <= 0) {
      logMessage("[INFO] Skipping empty particle system %s\n", name.text());
      continue;
    }
    source->beginCollection();
    // A missing channel only brings up a warning; the system is collected all the same.
    if (showWarnings) {
      char text[2048];
      if (volume->renderParams.moblur && !source->hasVelocities()) {
        std::snprintf(text, sizeof(text), kNoVelocityText, nodeName(), name.text());
        showWarning(host, text, kWarnNoVelocity, 1);
      }
      if (host->getInt("szmul_pa", 0) && !source->hasAges()) {
        std::snprintf(text, sizeof(text), kNoAgeText, nodeName(), name.text());
        showWarning(host, text, kWarnNoAge, 1);
      }
    }
    logMessage("[INFO] Particles to collect: %d\n", n);
    LumoUtils::ProgressCallback* progress = beginProgress("Collecting Particles", n);
    // Must come before runJobs, since collectJob reads host->collect without taking a lock.
    readCollectSettings();
    common->initThreads(singleThreaded ? 1 : -1);
    common->splitRange(n);
    // Pass 1 serves the cases where a later step takes the mult arrays as input: the fog of mode
    // 4, or the multiplication. Otherwise pass 0 runs and no transfer follows.
    common->runJobs(common->mode == 4 || multiply ? 1 : 0, progress);
    if (showProgress) volume->endProgress();
    if (stepFailed(progress, kCollectMemoryText)) return false;
    source->endCollection();
  }
  return true;
}

// The gathered arrays are needed only until the transfer and the fog are done, so run() frees them
// before the optimizing and tree steps ask for memory.
void FrameBuild::freeGathered() {
  common->multPositions.clearAndFree();
  common->multVelocities.clearAndFree();
  common->multSizes.clearAndFree();
  common->multAges.clearAndFree();
  common->multIds.clearAndFree();
}

void FrameBuild::setMapTransforms() {
  // With a linked liquid the maps lie in the liquid's grid: mapToWorld leads from grid to world,
  // objectToMap is the inverse of the frame's transform, and the box spans the grid size.
  if (common->liquidShader && common->liquidFrame) {
    common->liquidShader->getGridToWorld(0.0f, data->mapToWorld);
    float m[12];
    common->liquidFrame->getTransform(m);
    Transform grid;
    // Twelve floats fill a Transform exactly, as three axis vectors and the offset; the record's
    // layout checks rely on the same 48 bytes.
    std::memcpy(&grid, m, sizeof(grid));
    VolumeShader::invertTransform(grid, data->objectToMap);
    int size[3];
    common->liquidFrame->getGridSize(size);
    setMapBox(data, float(size[0]), float(size[1]), float(size[2]));
    return;
  }
  // Without a liquid both transforms are the identity, and the maps span the volume's own grid
  // box.
  data->mapToWorld = ParticleRenderData::identity();
  data->objectToMap = ParticleRenderData::identity();
  const LumoUtils::Box& box = volume->gridBox;
  data->mapBox[0] = box.pmin.x;
  data->mapBox[1] = box.pmin.y;
  data->mapBox[2] = box.pmin.z;
  data->mapBox[3] = box.pmax.x;
  data->mapBox[4] = box.pmax.y;
  data->mapBox[5] = box.pmax.z;
}

void FrameBuild::run() {
  shader->checkRenderer(&showProgress, &showWarnings);
  shader->createLightInstance();
  const int tpf = GetTicksPerFrame();
  INode* node = data->node;
  time = data->time;

  // Motion blur.
  int start = t, end = t;
  bool hasVelocityElement = false;
  // start and end begin at t, so if the call leaves them alone the shutter has zero length. The
  // override goes in as raw int32 values in the order on, start, end.
  const bool mbOn = shader->getMotionBlurSettings(t, node, reinterpret_cast<const int32_t*>(data->motionBlurOverride),
                                                  &start, &end, &hasVelocityElement);
  VolumeRenderParams& params = volume->renderParams;
  // Only raised here; prepareRenderData is what sets it back to 0.
  if (hasVelocityElement) params.velocityElement = 1;
  const int moblur = host->getInt("moblur", 0);
  const bool isLumo = rendererIsLumo();
  params.moblur = mbOn ? 1 : 0;
  // Setting 0 follows the renderer, 1 forces blur on, and other values force it off. For a nonzero
  // setting, bit 0x10 is set under any other renderer; under Lumo it is set only when blur is
  // forced on while the renderer has none.
  if (moblur != 0) {
    params.moblur = moblur == 1 ? 1 : 0;
    setFlag(common->flags, 0x10, !isLumo || (moblur == 1 && !mbOn));
  }
  // Both shutter values are in frames. With 160 ticks per frame, t = 800 and an interval of 800 to
  // 880, the length is 0.5 and the centre 0.25. If time is also 800, c becomes 840, the shutter
  // opens at 800 and closes at 880.
  params.shutterLength = float(end - start) / float(tpf);
  params.shutterCentre = (float(start + end) * 0.5f - float(t)) / float(tpf);
  params.mbmult = host->getFloat("velmult", time);
  const float length = params.shutterLength;
  const float c = float(int(float(tpf) * params.shutterCentre + float(time)));
  const int closeTime = int(c + length * 0.5f * float(tpf));
  const int openTime = int(c - length * 0.5f * float(tpf));

  // Cutter and glass.
  if (const MeshTreeMax* cutter = dynamic_cast<const MeshTreeMax*>(volume->cutter)) {
    logMessage("[INFO] Setting Particle Shader Cutter\n");
    MeshTreeMax* tree = const_cast<MeshTreeMax*>(cutter);
    // The tree is updated to the frame's time before its node is asked for the transforms at
    // shutter open and close. Without a node no cutter transforms are set.
    tree->Update(time);
    if (tree->node)
      volume->setCutterTransforms(toTransform(tree->node->GetObjectTM(openTime)),
                                  toTransform(tree->node->GetObjectTM(closeTime)));
  }
  if (const MeshTreeMax* glassTree = dynamic_cast<const MeshTreeMax*>(common->glassObject)) {
    logMessage("[INFO] Setting Particle Shader Glass\n");
    MeshTreeMax* glass = const_cast<MeshTreeMax*>(glassTree);
    glass->Update(time);
    if (glass->node) {
      // Slot 0 is shutter open and slot 1 shutter close. The matrices are stored inverted, so they
      // lead from world space into the glass object's space.
      const int times[2] = {openTime, closeTime};
      for (int k = 0; k < 2; ++k) {
        VolumeShader::invertTransform(toTransform(glass->node->GetObjectTM(times[k])), common->glassTransforms[k]);
      }
    }
  }

  common->clearFrame();
  // The job set keeps the flag of a failed pass; a frame after a failed one starts clear.
  common->outOfMemory.store(0);
  const float cntmul = host->getFloat("cntmul", time);
  // At 1 or below there is no multiplication step, and the factor acts only through the collection
  // settings.
  const bool multiply = cntmul > 1.0f;
  nodeNameText = SOLUtils::SolString(node->GetName());
  const int mode = common->mode;
  int total = 0;
  bool foam = false;
  if (!collectSystems(multiply, total, foam)) return;
  delete host->currentSource;
  // Cleared because collectSystems deletes host->currentSource when a new source differs from it;
  // a stale pointer would be freed twice.
  host->currentSource = nullptr;
  if (total <= 0) return;

  if (showWarnings) {
    // prepareRenderData clears volume bit 0x10 in geometry mode under Lumo, so the foam hint does
    // not appear there.
    if (foam && !common->liquidShader && (volume->flags & 0x10))
      showWarning(host, kFoamText, kWarnFoamWithoutLiquid, 1);
    if (!foam && common->liquidShader && host->displacementEnabled && mode == 3)
      showWarning(host, kMistText, kWarnMistInPointMode, 1);
  }

  if (multiply) {
    LumoUtils::ProgressCallback* progress =
        beginProgress("Multiplying particle count", int(common->multPositions.count));
    const int m = common->multiplyCount(cntmul, common->multPositions, common->multVelocities, common->multSizes,
                                        common->multAges, common->multIds, progress);
    if (showProgress) volume->endProgress();
    if (stepFailed(progress, kMultiplyMemoryText)) return;
    // Mode 4 needs no transfer because its fog is built straight from the mult arrays. In other
    // modes the job range is split again over m, the count that multiplyCount returned.
    if (mode != 4 && m >= 1) {
      progress = beginProgress("Transferring Multiplied Particles", m);
      common->splitRange(m);
      common->runJobs(2, progress);
      if (showProgress) volume->endProgress();
      if (stepFailed(progress, kTransferMemoryText)) return;
    }
  }

  if (mode == 4 && common->multPositions.count >= 1) {
    char nameUtf8[1024];
    const char* name = nullptr;
    if (node->GetName() && utf16ToUtf8(node->GetName(), nameUtf8, int(sizeof(nameUtf8))) >= 0) name = nameUtf8;
    const float fogres = host->getFloat("fogres", time);
    // 0x3F4CCCCD is 0.8f, so these bits are the next smaller float, about 0.79999995. Copying the
    // bits gives exactly that value.
    float justBelow08;
    const uint32_t bits = 0x3F4CCCCCu;
    std::memcpy(&justBelow08, &bits, sizeof(justBelow08));
    common->setupFogGrid(volume, name, common->bboxMin, common->bboxMax, fogres, justBelow08);
    // The grid transform and grid size are read only after setupFogGrid has been given the
    // particle bounds. The maps of a fog frame are placed in this grid.
    volume->getGridToWorld(0.0f, data->mapToWorld);
    data->objectToMap = ParticleRenderData::identity();
    setMapBox(data, float(volume->gridSize[0]), float(volume->gridSize[1]), float(volume->gridSize[2]));
    const float multiplier = host->getFloat("fogmult", time) * host->getFloat("fogmult_legacy", time);
    LumoUtils::ProgressCallback* progress = showProgress ? volume->startProgress() : nullptr;
    // A false result only shows the box; the build goes on unless stepFailed finds an abort or the
    // memory flag.
    if (!common->buildFog(volume, name, fogres, multiplier, common->multPositions, common->multVelocities,
                          common->multSizes, progress, showProgress, -1))
      showMessageBox(kFogMemoryBox, 16);
    if (showProgress) volume->endProgress();
    if (stepFailed(progress, "")) return;
  }
  freeGathered();

  HostGlobals* globals = hostGlobals();
  // A preview ends here, with the gathered arrays already freed and no particle tree built.
  if (globals && globals->previewMode) return;

  if (host->getInt("optimize", 0) && mode <= 2) {
    LumoUtils::ProgressCallback* progress = beginProgress("Optimizing Particle Congestion", common->spheres.count);
    common->optimizeSizes(progress);
    if (showProgress) volume->endProgress();
    if (stepFailed(progress, kOptimizeMemoryText)) return;
  }
  // Mode 4 has its fog grid and only updates the bounding box. In other modes setMapTransforms
  // comes last because, without a liquid, it reads volume->gridBox as the tree build and
  // resetBounds leave it.
  if (mode == 4) {
    shader->updateBoundingBox();
  } else {
    LumoUtils::ProgressCallback* progress = beginProgress("Building Tree", 65536);
    common->buildParticleTree(volume);
    shader->resetBounds();
    setMapTransforms();
    if (showProgress) volume->endProgress();
    if (stepFailed(progress, kTreeMemoryText)) return;
    if (mode == 3) shader->updateCameraType();
  }
  logMessage("#~buildPerFrameData %s ^^^^^^^^^\n", nodeName());
}

// Logs which entry point lacked an object or its shader and returns null for both, so callers need
// one test.
IParticleShader3dsMax* shaderOf(HostParticleShader* host, const char* what) {
  if (!host) {
    logMessage("[ERROR] %s without a particle shader object\n", what);
    return nullptr;
  }
  if (!host->shader) logMessage("[ERROR] %s: particle shader object %p has no shader\n", what, (void*)host);
  return host->shader;
}

}  // namespace

// When the host or its "dontshow" parameter is missing, the block goes in as null.
void showWarning(HostParticleShader* host, const char* text, int messageId, int kind) {
  IParamBlock2* block = nullptr;
  const short id = host ? host->findSetting("dontshow", &block) : short(-1);
  showMessageUnlessMuted(text, id >= 0 ? block : nullptr, ParamID(id), messageId, kind);
}

void prepareRenderData(HostParticleShader* host, int t) {
  PrepLock lock;
  IParticleShader3dsMax* shader = shaderOf(host, "prepareRenderData");
  if (!shader) return;
  ParticleRenderData* data = shader->getRenderData();
  VolumeShader* volume = static_cast<VolumeShader*>(shader->getVolRendSampler());
  ParticleShaderCommon* common = shader->getParticleShaderCommon();
  // Comes before the node test, so the volume is released even when the record has no node and the
  // rest is skipped.
  volume->release();
  INode* node = data->node;
  if (!node) return;

  // Reference slot 1 takes the gizmo's mesh tree and slot 2 the glass tree.
  if (host->getInt("usegizmo", t)) {
    MeshTreeMax* tree = createMeshTreeMax(host->getNode("gizmo", t, 0), true, 0);
    host->ReplaceReference(1, tree, TRUE);
  }
  if (host->getInt("useglass", t)) {
    MeshTreeMax* tree = createMeshTreeMax(host->getNode("glass", t, 0), true, 0);
    host->ReplaceReference(2, tree, TRUE);
  }

  logMessage("#prepareRenderData of %x %s\n", unsigned(uintptr_t(host)), SOLUtils::SolString(node->GetName()).text());
  if (HostGlobals* globals = hostGlobals())
    globals->paramLogger.logReferenceMaker(host, -1, t, node->GetName(), node->GetHandle());

  // Cleared before the early return below, so a frame without particle systems carries no old
  // maps. They are bound at the end, once the shading bits are known.
  data->reflMap = data->envMap = data->colorMap = nullptr;
  data->time = t;

  const int systems = host->getNodeCount("part_systems");
  if (systems < 0) logMessage("[ERROR] Negative particle system count %d\n", systems);
  if (systems <= 0) return;

  common->bounces = host->getInt("bounces", t);
  common->minw = host->getFloat("minw", t);
  common->ri = host->getFloat("ri", t);
  common->mode = host->getInt("mode", 0);
  common->hlwidth = host->getFloat("hlwidth", t);
  common->hlmult = host->getFloat("hlmult", t);

  uint32_t& flags = volume->flags;
  // Geometry mode takes effect only under Lumo; with another renderer the switch is ignored and
  // bit 0x10 is set.
  if (rendererIsLumo() && host->getInt("geommode", t)) {
    flags |= 0x40000u | 0x80000u;
    flags &= ~0x10u;
  } else {
    flags |= 0x40000u | 0x80000u | 0x10u;
  }
  setFlag(flags, 0x100000u, (host->getInt("invgizmo", t) & 1) != 0);
  setFlag(flags, 0x400000u, host->getInt("nolqshadows", t) != 0);
  setFlag(flags, 0x800u, host->getInt("lightcache", t) != 0);

  VolumeRenderParams& params = volume->renderParams;
  params.subred = host->getFloat("subred", t);
  const Point3 color = host->getColor("color", 0);
  params.diffuseColor = LumoUtils::Color(color.x, color.y, color.z);
  params.noscatter = host->getInt("scattering", t);
  params.difmul = host->getFloat("difmul", t);
  params.brdfscatter = 1.0f;
  params.brdfscatternogi = 1.0f;

  // A map bit needs both its switch and an assigned map. With only the color map in use, subgroup
  // 1 and mode 0, the result is 0x80 | 0x2 = 0x82.
  int32_t shading = 0;
  if (host->getInt("usecolormap", t) && host->getTexmap("colormap", t)) shading |= 0x80;
  if (host->getInt("useenvmap", t) && host->getTexmap("envmap", t)) shading |= 0x40;
  if (host->getInt("usereflmap", t) && host->getTexmap("reflmap", t)) shading |= 0x20;
  const int subgroup = host->getInt("subgroup", t);
  if (subgroup == 3) shading |= 0x8;
  if (subgroup == 4) shading |= 0x4;
  if (subgroup == 1) shading |= 0x2;
  if (subgroup == 2 || common->mode == 2) shading |= 0x1;
  // A plain assignment, which also drops the 0x10 bit that an earlier build may have set for
  // motion blur.
  common->flags = shading;
  params.velocityElement = 0;
  common->sphereTree.acceptFarExit = common->mode == 0 ? 1 : 0;

  if (host->getInt("useliquid", t)) {
    logMessage("set liquid\n");
    INode* liquid = host->getNode("liquid", t, 0);
    if (ISimulatorParams* sim = getSimulatorParams(liquid))
      common->liquidShader = host->linkLiquid(liquid, sim, t, &common->liquidFrame);
  }
  // Needs the liquid link and the final state of bit 0x10, so it has to follow both the geommode
  // choice and linkLiquid.
  setFlag(flags, 0x200000u, common->liquidShader && (flags & 0x10u));

  // Testing the bits again keeps a map that is assigned but switched off out of the record.
  if (shading & 0x20) bindMap(data->reflMap, host->getTexmap("reflmap", t), t);
  if (shading & 0x40) bindMap(data->envMap, host->getTexmap("envmap", t), t);
  if (shading & 0x80) bindMap(data->colorMap, host->getTexmap("colormap", t), t);
  shader->readNodeProperties(node);
}

void buildPerFrameData(HostParticleShader* host, int t) {
  PrepLock lock;
  IParticleShader3dsMax* shader = shaderOf(host, "buildPerFrameData");
  if (!shader) return;
  // Returns without a log entry when the record has no node or the host is not marked ready.
  if (!shader->getRenderData()->node || !host->readyForBuild) return;
  FrameBuild(host, shader, t).run();
}

SOL_LUMO_EXPORT void atmosParticleBuildPerFrameData(HostParticleShader* host, int t) { buildPerFrameData(host, t); }
