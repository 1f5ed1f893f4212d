// The volume shader of a simulator node as the host drives it: construction, the host
// interface, progress, texture maps, velocity and the render-instance hooks.
#include "max/VolumeShaderLumoMax.h"

#include "max/LightLumoInstanceMax.h"

#include <climits>
#include <cmath>

#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/LumoShadeContext.h>
#include <lumo/RenderGlobalContext.h>
#include <lumo/VectorMath.h>
#include <max/imtl.h>

#include "Log.h"
#include "SolvaneProgressWnd.h"
#include "cache/SolvaneFrameData.h"
#include "lumo/ThreadBuffer.h"
#include "max/GridTransforms.h"
#include "max/NodeProperties.h"
#include "max/ProgressWindow.h"
#include "max/SimulatorAtmospheric.h"
#include "max/SimulatorLayout.h"
#include "max/SimulatorMessages.h"
#include "max/SolLumoExports.h"
#include "max/TextureSampler.h"
#include "max/VolumeShaderLumoInstanceMax.h"
#include "sol_alloc.h"
#include "volume/VolumeFlags.h"

namespace {

// Lets the 3ds Max host drive one simulator node's volume shader, passing many calls on to the
// base shader, the progress window or the texture maps. The constructor makes the render instance,
// prepareThreadData points the geometry generator at it, and setTransforms and checkRenderSettings
// fit the shader to the frame and the renderer. During rendering, SampleTexture and getVelocity
// answer from the render data and the cached frames, while shadeSurface and bindContext hand the
// context to an instance. The render instance can be null, so its users here test it first.
LumoUtils::Transform rendererMatrix(const Matrix3* m) { return m ? rendererTransform(*m) : identityTransform(); }

}  // namespace

// renderData receives this object as two different bases. Under multiple inheritance the two
// addresses can differ, so each pointer needs its own cast.
VolumeShaderLumoMax::VolumeShaderLumoMax(INode* node, void* simData)
    : VolumeShaderLumo(),
      renderData(static_cast<VolumeShader*>(this), static_cast<IVolumeShader3dsMax*>(this), node, simData),
      renderInstance(nullptr),
      lightInstance(nullptr),
      fireLight(nullptr) {
  renderInstance = new (std::nothrow) VolumeShaderLumoInstanceMax(this);
  if (!renderInstance) logMessage("[ERROR] VolumeShaderLumoMax: no memory for the render instance\n");
}

VolumeShaderLumoMax::~VolumeShaderLumoMax() {
  delete renderInstance;
  renderInstance = nullptr;
  delete lightInstance;
  lightInstance = nullptr;
}

// Being noexcept, a null from lumalloc makes the new expression yield null without running the
// constructor; callers have to test the result.
void* VolumeShaderLumoMax::operator new(size_t size, const std::nothrow_t&) noexcept { return lumalloc(size); }
void VolumeShaderLumoMax::operator delete(void* p) noexcept { lufree(p); }
// Matches the nothrow operator new: the language calls it to give the memory back if the
// constructor throws.
void VolumeShaderLumoMax::operator delete(void* p, const std::nothrow_t&) noexcept { lufree(p); }

ISolvaneFXVolRendSampler* VolumeShaderLumoMax::getVolRendSampler() {
  return static_cast<VolumeShader*>(this);
}

LumoUtils::Box VolumeShaderLumoMax::getBoundingBox() {
  LumoUtils::Box box;
  getBBox(box);
  return box;
}

int VolumeShaderLumoMax::buildTransparencyMap() { return VolumeShader::buildTransparencyMap(0); }

uint8_t VolumeShaderLumoMax::calcMotionBlurGrid(int arg) { return VolumeShader::calcMotionBlurGrid(arg) ? 1 : 0; }

void VolumeShaderLumoMax::setTransforms(bool moblur, const Matrix3* open, const Matrix3* close) {
  computeMotionBBox(moblur);
  // Without a closing matrix the opening one serves both ends of the shutter, so the volume stands
  // still; with neither, both ends are the identity.
  shadeInst.setTransforms(rendererMatrix(open), rendererMatrix(close ? close : open));
  if (renderInstance) renderInstance->obBox = Box3(Point3(0, 0, 0), Point3(1, 1, 1));
}

void VolumeShaderLumoMax::checkRenderSettings(ISimulatorParams* sim, bool quiet) {
  if (!sim) return;
  INode* node = renderData.node;
  const int rendMode = sim->getInt("rendMode", 0.0, 0);
  SimulatorAtmospheric* atmospheric = findSimulatorAtmospheric();
  IParamBlock2* block = atmospheric ? atmosphericParams(atmospheric) : nullptr;
  const bool probabilistic = block && block->GetInt(SimulatorAtmosphericLayout::kProbabilisticShading, 0) != 0;
  const LumoUtils::RenderSettings* settings = renderer ? renderer->findSettings() : nullptr;
  // Without renderer settings nothing is compared, and the light-cache flag keeps its value.
  if (!settings) return;

  // The GI check applies to modes 0 and 1; mode 1 also compares the transparency levels first.
  bool giCheck = rendMode == 0;
  if (rendMode == 1) {
    giCheck = true;
    // Levels a shading ray crosses along the grid's diagonal; none for a step that is not
    // positive or a count beyond an int.
    const double diagonal = std::sqrt(double(gridSize[0]) * gridSize[0] + double(gridSize[1]) * gridSize[1] +
                                      double(gridSize[2]) * gridSize[2]);
    const double step = renderParams.rendstep;
    // A 100 x 100 x 100 grid has a diagonal of about 173.2, so a step of 0.5 gives 346 levels, and
    // message 1 is posted if the renderer allows fewer. A NaN step fails the comparison and ends
    // as NaN too.
    const double q = step > 0 ? diagonal / step : NAN;
    // INT_MAX + 1 is exact in a double, so any q below it truncates to a valid int; converting a
    // larger one would be undefined.
    if (std::isfinite(q) && q < double(INT_MAX) + 1.0) {
      const int levels = int(q);
      if (settings->maxTransparencyLevels < levels && !quiet) postSimulatorMessageById(sim, node, 1, levels);
    }
  }
  if (giCheck && settings->giOn && settings->maxRayIntensityOn && (flags & VolumeFlag::kEmission) &&
      !(flags & VolumeFlag::kAdditionalLights) && !quiet)
    postSimulatorMessageById(sim, node, 15);
  if ((flags & VolumeFlag::kLightCache) && rendMode < 2 && (flags & VolumeFlag::kDiffuse) && !probabilistic &&
      settings->imageSamplerType == 3) {
    if (!quiet) postSimulatorMessageById(sim, node, 9);
    flags &= ~uint32_t(VolumeFlag::kLightCache);
  }
}

// The leading :: selects the free function; the plain name would find this member, which takes one
// argument.
void VolumeShaderLumoMax::readNodeProperties(INode* node) { ::readNodeProperties(this, node); }

void VolumeShaderLumoMax::prepareThreadData(bool withRenderer) {
  if (renderInstance) {
    geomGenerator.instanceData = renderInstance->shadeDataTarget();
    instanceShadeData = static_cast<LumoUtils::LumoShadeData*>(renderInstance);
  }
  if (!withRenderer) return;
  LumoUtils::LumoRenderGlobalContext* global = LumoUtils::getRenderGlobalContext();
  renderer = global ? global->renderer : nullptr;
  if (!renderer || !renderer->findSettings()) return;
  resetThreadBuffers();
  const int n = SolvaneLumoInstanceMax::renderThreadCount(renderer);
  if (n < 1) return;
  // One raw block holds all the buffers and the loop constructs them in place, so releasing it
  // takes a destructor call per element and then lufree. The pointer and the count are set only
  // once every buffer exists.
  void* block = lumalloc(sizeof(ThreadBuffer) * size_t(n));
  if (!block) {
    logMessage("[ERROR] VolumeShaderLumoMax: no memory for %d thread buffers\n", n);
    return;
  }
  auto* buffers = static_cast<ThreadBuffer*>(block);
  for (int i = 0; i < n; ++i) new (buffers + i) ThreadBuffer();
  threadBuffers = buffers;
  threadBufferCount = n;
}

bool VolumeShaderLumoMax::getMotionBlurSettings(int t, INode* node, const int32_t* override, int* start, int* end,
                                                bool* hasVelocityElement) {
  // An override replaces the node's own settings: {1, -80, 80} returns true with start -80 and end
  // 80, and reports no velocity element. On this path each output pointer may be null.
  if (!override) return acquireMotionBlurSettingsLumo(t, node, start, end, hasVelocityElement);
  if (hasVelocityElement) *hasVelocityElement = false;
  if (start) *start = override[1];
  if (end) *end = override[2];
  return override[0] != 0;
}

Matrix3* VolumeShaderLumoMax::getSimulatorTransform(Matrix3* out, INode* node, int t) {
  if (!out) return nullptr;
  // Clears the flags that mark parts of the matrix as identity, so the transform written next is
  // not taken for one.
  out->SetIdentFlags(0);
  getSimulatorTFormIncludingXFormLumo(node, t, out);
  return out;
}

void VolumeShaderLumoMax::shadeSurface(LumoUtils::LumoContext& context) {
  if (renderInstance) renderInstance->fullShade(&context, 0);
}

void VolumeShaderLumoMax::bindContext(LumoUtils::LumoContext& context) {
  // Volumes outside the geometry modes are lit through their light instance.
  LumoUtils::LumoRenderInstance* active = (flags & VolumeFlag::kNotGeometry)
                                              ? static_cast<LumoUtils::LumoRenderInstance*>(lightInstance)
                                              : static_cast<LumoUtils::LumoRenderInstance*>(renderInstance);
  // With kNotGeometry set and no light instance made, active is null and nothing is bound; there
  // is no fallback to the render instance.
  if (active && context.maxContext) context.maxContext->bindInstance(active, &context);
}

LightLumoInstanceMax* VolumeShaderLumoMax::createLightInstance() {
  // The instance of an earlier render set-up is replaced, not lost.
  delete lightInstance;
  lightInstance = makeLightInstance(renderData.node, (flags & VolumeFlag::kNotGeometry) != 0);
  // The shader keeps ownership: the caller's pointer is good until the next call or the shader's
  // destruction.
  return lightInstance;
}

LumoUtils::ProgressCallback* VolumeShaderLumoMax::startProgress() {
  return beginWindowProgress(&renderData.progressWindow);
}

void VolumeShaderLumoMax::setProgressText(const char* text) { setWindowProgressText(&renderData.progressWindow, text); }

bool VolumeShaderLumoMax::setProgress(int64_t done, int64_t total) {
  return setWindowProgress(&renderData.progressWindow, done, total);
}

void VolumeShaderLumoMax::endProgress() { endWindowProgress(&renderData.progressWindow); }

bool VolumeShaderLumoMax::hasTexture(int textureId) {
  // The range test has to come first because it guards the index. SampleTexture relies on this
  // check before it dereferences the slot.
  return textureId >= 0 && textureId < VolumeRenderData::kTextureSlots && renderData.textures[textureId];
}

LumoUtils::AColor VolumeShaderLumoMax::SampleTexture(int textureId, const LumoUtils::Vector& texCoords,
                                                     const LumoUtils::Vector& gridPos) {
  // A slot without a map gives black with zero alpha, not an error.
  if (!hasTexture(textureId)) return LumoUtils::AColor(0, 0, 0, 0);
  TextureSampler sampler;
  sampler.uvw = Point3(texCoords.x, texCoords.y, texCoords.z);
  sampler.point = Point3(gridPos.x, gridPos.y, gridPos.z);
  // Maps are evaluated at the time the shader was prepared for, not at the instant of the ray
  // being shaded.
  sampler.time = renderData.preparedTime;
  sampler.mapToWorld = maxMatrix(renderData.mapToWorld);
  sampler.hasMapToWorld = 1;
  sampler.objectToMap = maxMatrix(renderData.objectToMap);
  sampler.hasObjectToMap = 1;
  // The box runs from zero to the grid's size, for example (0, 0, 0)-(64, 32, 32), to match the
  // grid position given as point.
  sampler.box = Box3(Point3(0, 0, 0), Point3(float(gridSize[0]), float(gridSize[1]), float(gridSize[2])));
  const ::AColor c = renderData.textures[textureId]->EvalColor(sampler);
  return LumoUtils::AColor(c.r, c.g, c.b, c.a);
}

LumoUtils::Vector VolumeShaderLumoMax::getVelocity(const LumoUtils::Vector& gridPos) {
  SolvaneFrameData* frame = channelFrames[kSlotVelocity];
  // No velocity frame, or one without channel 4, counts as standing still.
  if (!frame || !frame->getChannel(4).isPresent()) return LumoUtils::Vector(0, 0, 0);
  float v[3] = {0, 0, 0};
  const float p[3] = {gridPos.x, gridPos.y, gridPos.z};
  // Whole coordinates read one voxel directly and others are sampled: (3, 4, 5) reads a cell,
  // (3.5, 4, 5) does not. The 1e9 bound keeps the conversion to int in range; NaN and infinity
  // fail the test and take the sampling path.
  auto whole = [](float x) { return x == std::floor(x) && std::fabs(x) < 1e9f; };
  if (whole(p[0]) && whole(p[1]) && whole(p[2])) {
    const int cell[3] = {int(p[0]), int(p[1]), int(p[2])};
    frame->getVoxelValues(cell, 4, 3, v);
  } else {
    frame->sampleChannels(p, 4, 3, v);
  }
  // Both factors scale the stored velocity: a component of 2 with play_speed 0.5 and mbmult 3 is
  // returned as 3.
  const float k = renderParams.play_speed;
  const float m = renderParams.mbmult;
  return LumoUtils::Vector(v[0] * k * m, v[1] * k * m, v[2] * k * m);
}

void* VolumeShaderLumoMax::getHostObject(int index) { return index == 1 ? renderData.simData : renderData.node; }
