// The host's render set-up for its simulator nodes and its steps in each frame.
#include "VolumeRenderHost.h"

#include <algorithm>
#include <utility>

#include <lumo/LumoCore.h>
#include <lumostub/Renderer.h>
#include <max/maxapi.h>
#include <max/render.h>

#include <HostGlobals.h>

#include "FireLightObject.h"
#include "HostRecords.h"
#include "Log.h"
#include "LumoLibrary.h"
#include "SimulatorAtmospheric.h"
#include "SimulatorNode.h"
#include "SimulatorParams.h"
#include "max/FireLightsLumoMax.h"
#include "max/IVolumeShader3dsMax.h"
#include "max/SimulatorLayout.h"
#include "max/VolumeRenderData.h"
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
  // At INT32_MAX the count + 1 below would overflow.
  if (list.count < 0 || list.count == INT32_MAX) return false;
  ShaderList grown;
  grown.growDiv = list.growDiv;
  if (!grown.setSize(list.count + 1)) return false;
  for (int i = 0; i < list.count; ++i) grown.items[i] = list.items[i];
  grown.items[list.count] = shader;
  // Nothing in list changes until the copy is complete, so an earlier return leaves it as it was.
  // The swap leaves the old storage with grown, which goes out of scope here.
  std::swap(grown.items, list.items);
  std::swap(grown.count, list.count);
  std::swap(grown.max, list.max);
  return true;
}

}  // namespace

VolumeRenderHost::VolumeRenderHost(const LumoExports& lib) : library(lib) {
  if (library.createFireLightsBaseLumoMax) fireLightClass.reset(new FireLightClass(library.createFireLightsBaseLumoMax));
}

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
  // Set before the shader is made, and it stays set on the node even if a later step fails.
  node.setRenderLibrary(&library);
  IVolumeShader3dsMax* shader = library.createVolumeShaderLumoMax(node.sceneNode(), simBaseObject(node.params()));
  if (!shader) {
    logMessage("[ERROR] VolumeRenderHost: the render-side library made no volume shader for %s\n", node.name.c_str());
    return false;
  }
  if (!appendKeeping(node.simulator().volumeShaders, shader)) {
    logMessage("[ERROR] VolumeRenderHost: no memory to add the volume shader of %s\n", node.name.c_str());
    // The shader is in neither the simulator's list nor entries yet, so release() would not find
    // it and it has to be deleted here.
    library.deleteVolumeShaderLumoMax1(shader);
    return false;
  }
  // Recorded only after the append succeeded, since release() reaches the simulator's list through
  // these entries.
  entries.push_back({&node, shader});
  made.push_back(shader);
  // Comes last, when release() can already find the shader and, through its render data, the
  // fire-light nodes.
  shader->createFireLightNode(node.params());
  return true;
}

void VolumeRenderHost::applySettings(lumostub::Renderer& renderer, const VolumeRenderSettings& s) {
  threads = std::max(1, s.threads);
  LumoUtils::RenderSettings& settings = renderer.settings();
  settings.numThreads = threads;
  settings.motionBlurOn = 0;
  // The call to atmospheric() also creates the atmospheric and adds it to the scene if that has
  // not happened yet.
  atmospheric().block.SetValue(SimulatorAtmosphericLayout::kProbabilisticShading, 0, s.probabilistic ? 1 : 0);
}

std::vector<VolumeFrameStep> VolumeRenderHost::frameSteps(TimeValue t) {
  std::vector<VolumeFrameStep> steps;
  for (const Entry& e : entries) {
    VolumeFrameStep step = prepared(e, t);
    step.transparencyMap = e.shader->buildTransparencyMap();
    steps.push_back(step);
  }
  return steps;
}

// What the frame's lighting preparation made: the self-illumination map of a shader lit by one,
// and the lights of its fire light.
VolumeFrameStep VolumeRenderHost::prepared(const Entry& e, TimeValue t) {
  VolumeFrameStep step;
  step.node = e.node->name;
  auto* shader = static_cast<VolumeShader*>(e.shader->getVolRendSampler());
  ISimulatorParams* sim = e.node->params();
  const HostGlobals* globals = hostGlobals();
  step.selfIllumCancelled = globals && globals->abortFlag != 0;
  // The render's fire-light object is the one on the shader's last fire-light node.
  const VolumeRenderData* rd = e.shader->getRenderData();
  INode* lightNode = rd && rd->fireLightNodes.count > 0 ? rd->fireLightNodes.items[rd->fireLightNodes.count - 1] : nullptr;
  ::Object* object = lightNode ? lightNode->GetObjectRef() : nullptr;
  // The class ID must match before the static_cast below, because a scene node can refer to any
  // kind of object.
  if (object && object->ClassID() != SOL_FIRE_LIGHT_CLASS_ID) object = nullptr;
  if (const FireLightsLumoMax* lights = object ? static_cast<FireLightObject*>(object)->lights() : nullptr) {
    // A disabled light leaves fireLights at -1, which keeps it distinct from an enabled one that
    // holds 0 lights.
    if (!lights->disabled) {
      step.fireLights = lights->lights.count;
      step.fireLightPacks = lights->packs.count;
    }
  }
  // The null test on shader must stay first, as the later conditions read through it. If any
  // condition fails, the step returns with the fire-light results only.
  if (!shader || !shader->renderParams.selfIllumLookup || sim->getInt("darg", t, 0) == 0 ||
      !shader->renderChannels[VolumeShader::kSlotEmission].isPresent())
    return step;
  // Set before the map is looked for, so selfIllumination true with a mapSize of 0, 0, 0 means
  // that the shader uses such a map but none is present.
  step.selfIllumination = true;
  if (!shader->selfIllumMap.isPresent()) return step;
  for (int a = 0; a < 3; ++a) step.mapSize[a] = shader->selfIllumMapSize[a];
  const auto& cells = shader->selfIllumMap.holder->values;
  // A cell counts once however many channels are lit: (0, 0.2, 0) adds one, (0, 0, 0) adds none.
  for (int64_t i = 0; i < int64_t(cells.count); ++i)
    if (cells.items[i].r + cells.items[i].g + cells.items[i].b > 0) ++step.litCells;
  return step;
}

void VolumeRenderHost::release() {
  // Walks each simulator's whole list, not just the entry's own shader. The list is emptied
  // afterwards, so a second entry for the same simulator finds nothing to delete twice.
  for (const Entry& e : entries) {
    ShaderList& list = e.node->simulator().volumeShaders;
    // Instanced copies of the render object are the host's to delete as well.
    for (int i = 0; i < list.count; ++i) {
      IVolumeShader3dsMax* shader = list.items[i];
      if (!shader) continue;
      // The fire-light nodes the shader made belong to the scene, which deletes them here.
      if (VolumeRenderData* rd = shader->getRenderData())
        for (int k = 0; k < rd->fireLightNodes.count; ++k) maxstub::deleteCreatedNode(rd->fireLightNodes.items[k]);
      // The shader goes after its fire-light nodes, because the list naming them is read from its
      // render data.
      if (library.deleteVolumeShaderLumoMax1) library.deleteVolumeShaderLumoMax1(shader);
    }
    list.count = 0;
    // The render object is destroyed only after the shaders in the node's list have been deleted.
    if (library.destroyRenderSpecificData) library.destroyRenderSpecificData(e.node->params());
  }
  // With the entries cleared and the atmospheric reset, a second release(), such as the
  // destructor's, does nothing.
  entries.clear();
  made.clear();
  if (scene) {
    // Leaves the scene before it is destroyed, so the scene is not left with a pointer to a
    // deleted object.
    maxstub::removeAtmospheric(scene.get());
    scene.reset();
  }
}

}  // namespace host
