// The host's render set-up for its simulator nodes and its steps in each frame.
#include "VolumeRenderHost.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <lumo/LumoCore.h>
#include <lumostub/Renderer.h>
#include <max/render.h>

#include "Log.h"
#include "LumoLibrary.h"
#include "SimulatorAtmospheric.h"
#include "SimulatorNode.h"
#include "SimulatorParams.h"
#include "max/IVolumeShader3dsMax.h"
#include "max/SimulatorLayout.h"
#include "volume/VolumeShader.h"

namespace host {

namespace {

using ShaderList = SOLUtils::SolArray<IVolumeShader3dsMax*>;

// Appends into new storage when the list is full; the old entries stay when that fails.
bool appendKeeping(ShaderList& list, IVolumeShader3dsMax* shader) {
  if (list.count < list.max && list.items) {
    list.items[list.count++] = shader;
    return true;
  }
  if (list.count < 0 || list.count == INT32_MAX) return false;
  ShaderList grown;
  grown.growDiv = list.growDiv;
  if (!grown.setSize(list.count + 1)) return false;
  for (int i = 0; i < list.count; ++i) grown.items[i] = list.items[i];
  grown.items[list.count] = shader;
  std::swap(grown.items, list.items);
  std::swap(grown.count, list.count);
  std::swap(grown.max, list.max);
  return true;
}

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

VolumeRenderHost::VolumeRenderHost(const LumoExports& lib) : library(lib) {}

VolumeRenderHost::~VolumeRenderHost() { release(); }

SimulatorAtmospheric& VolumeRenderHost::atmospheric() {
  if (!scene) {
    scene.reset(new SimulatorAtmospheric);
    maxstub::addAtmospheric(scene.get());
  }
  return *scene;
}

bool VolumeRenderHost::addNode(SimulatorNode& node) {
  if (!library.createVolumeShaderLumoMax || !library.deleteVolumeShaderLumoMax1) {
    logMessage("[ERROR] VolumeRenderHost: the render-side library has no volume shader exports\n");
    return false;
  }
  node.setRenderLibrary(&library);
  IVolumeShader3dsMax* shader = library.createVolumeShaderLumoMax(node.sceneNode(), simBaseObject(node.params()));
  if (!shader) {
    logMessage("[ERROR] VolumeRenderHost: the render-side library made no volume shader for %s\n", node.name.c_str());
    return false;
  }
  if (!appendKeeping(node.simulator().volumeShaders, shader)) {
    logMessage("[ERROR] VolumeRenderHost: no memory to add the volume shader of %s\n", node.name.c_str());
    library.deleteVolumeShaderLumoMax1(shader);
    return false;
  }
  entries.push_back({&node, shader});
  made.push_back(shader);
  return true;
}

void VolumeRenderHost::applySettings(lumostub::Renderer& renderer, const VolumeRenderSettings& s) {
  threads = std::max(1, s.threads);
  LumoUtils::RenderSettings& settings = renderer.settings();
  settings.numThreads = threads;
  settings.motionBlurOn = 0;
  atmospheric().block.SetValue(SimulatorAtmosphericLayout::kProbabilisticShading, 0, s.probabilistic ? 1 : 0);
}

std::vector<VolumeFrameStep> VolumeRenderHost::frameSteps(TimeValue t) {
  std::vector<VolumeFrameStep> steps;
  for (const Entry& e : entries) {
    VolumeFrameStep step = selfIllumination(e, t);
    step.transparencyMap = e.shader->buildTransparencyMap();
    steps.push_back(step);
  }
  return steps;
}

// The lighting preparation's self-illumination pass, with the multiplier of the fire's own light.
VolumeFrameStep VolumeRenderHost::selfIllumination(const Entry& e, TimeValue t) {
  VolumeFrameStep step;
  step.node = e.node->name;
  auto* shader = static_cast<VolumeShader*>(e.shader->getVolRendSampler());
  ISimulatorParams* sim = e.node->params();
  if (!shader || !shader->renderParams.selfIllumLookup || sim->getInt("darg", t, 0) == 0 ||
      !shader->renderChannels[VolumeShader::kSlotEmission].isPresent())
    return step;
  float r = sim->getFloat("radmult", t, 0);
  if (!(r > 0.0f)) r = 1.0f;
  const float self = sim->getFloat("lightsmultself", t, 0) / (r * r);
  const auto start = std::chrono::steady_clock::now();
  step.selfIllumination = true;
  step.selfIllumCancelled = shader->calcSelfIllumination(shader->renderParams.gridreduct, self, -1);
  step.selfIllumMs = msSince(start);
  if (step.selfIllumCancelled || !shader->selfIllumMap.isPresent()) return step;
  for (int a = 0; a < 3; ++a) step.mapSize[a] = shader->selfIllumMapSize[a];
  const auto& cells = shader->selfIllumMap.holder->values;
  for (int64_t i = 0; i < int64_t(cells.count); ++i)
    if (cells.items[i].r + cells.items[i].g + cells.items[i].b > 0) ++step.litCells;
  return step;
}

void VolumeRenderHost::release() {
  for (const Entry& e : entries) {
    ShaderList& list = e.node->simulator().volumeShaders;
    // Instanced copies of the render object are the host's to delete as well.
    for (int i = 0; i < list.count; ++i)
      if (list.items[i] && library.deleteVolumeShaderLumoMax1) library.deleteVolumeShaderLumoMax1(list.items[i]);
    list.count = 0;
    if (library.destroyRenderSpecificData) library.destroyRenderSpecificData(e.node->params());
  }
  entries.clear();
  made.clear();
  if (scene) {
    maxstub::removeAtmospheric(scene.get());
    scene.reset();
  }
}

}  // namespace host
