// The particle shader of a particle shader node as the host drives it: construction, the host
// interface, progress, the frame's maps, the liquid link and the render-object hooks.
#include "max/ParticleShaderLumoMax.h"

#include "max/LightLumoInstanceMax.h"


#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/LumoShadeContext.h>
#include <lumo/RenderGlobalContext.h>
#include <lumo/SequenceData.h>
#include <max/imtl.h>
#include <max/iparamb2.h>
#include <max/maxapi.h>
#include <max/render.h>

#include "DeleteOwned.h"
#include "Log.h"
#include "SolvaneProgressWnd.h"
#include "max/HostParticleShader.h"
#include "max/NodeProperties.h"
#include "max/ParamBlockLookup.h"
#include "max/ParticleRenderPrep.h"
#include "max/ParticleShaderLumoObjectMax.h"
#include "max/ParticleShaderTexSampler.h"
#include "max/PartShaderLumoInstanceMax.h"
#include "max/ProgressText.h"
#include "max/GridTransforms.h"
#include "max/ProgressWindow.h"
#include "max/SolLumoExports.h"
#include "sol_alloc.h"
#include "volume/VolumeFlags.h"

namespace {

// checkRenderer compares the current renderer with these two class ids; a renderer with any other
// id leaves the stored renderer pointer as it was.
const Class_ID kLumoRendererClassId(0x73bab286, 0x77f8fd0c);
const Class_ID kLumoRendererClassId2(0x698a4b98, 0x4edd05f5);

}  // namespace

// The node, the simulator data and the host are borrowed and not freed here. The host may be null,
// so the methods that go through it test it first.
ParticleShaderLumoMax::ParticleShaderLumoMax(INode* node, void* simData, HostParticleShader* host)
    : ParticleShaderLumo(), renderData(), hostObject(host), lightInstance(nullptr) {
  renderData.node = node;
  renderData.simData = simData;
}

ParticleShaderLumoMax::~ParticleShaderLumoMax() {
  // The render object goes first because its instances were built with a pointer to this shader;
  // they must be gone while the shader is still whole.
  releaseRenderObject();
  delete lightInstance;
  lightInstance = nullptr;
  // This block is released through the renderer allocator, so whoever fills motionBlurOverride has
  // to allocate it there too.
  lufree(renderData.motionBlurOverride);
  renderData.motionBlurOverride = nullptr;
  deleteOwned(&renderData.progressWindow);
}

// Because this form is noexcept, a null from lumalloc makes the new expression yield null without
// running the constructor. Memory from here must go back through lufree, which both delete forms
// do.
void* ParticleShaderLumoMax::operator new(size_t size, const std::nothrow_t&) noexcept { return lumalloc(size); }
void ParticleShaderLumoMax::operator delete(void* p) noexcept { lufree(p); }
void ParticleShaderLumoMax::operator delete(void* p, const std::nothrow_t&) noexcept { lufree(p); }

// prepareRenderData casts this pointer back down to VolumeShader, so it has to be the sampler base
// inside this shader's own VolumeShader part and not some separate object.
ISolvaneFXVolRendSampler* ParticleShaderLumoMax::getVolRendSampler() { return static_cast<VolumeShader*>(this); }

ISolvaneFXParticleRendData* ParticleShaderLumoMax::getParticleRendData() {
  return static_cast<ISolvaneFXParticleRendData*>(this);
}

ParticleShaderCommon* ParticleShaderLumoMax::getParticleShaderCommon() {
  return static_cast<ParticleShaderCommon*>(this);
}

// The text is dropped silently when no renderer is known yet, or when its sequence has no progress
// callback.
void ParticleShaderLumoMax::printMessage(const char* text) {
  LumoUtils::SequenceData* sequence = renderer ? renderer->sequence : nullptr;
  if (!text || !sequence || !sequence->progress) return;
  printProgressText(sequence->progress, text);
}

// The leading :: reaches the free function, which the member of the same name would otherwise
// hide.
void ParticleShaderLumoMax::readNodeProperties(INode* node) { ::readNodeProperties(this, node); }

// Both answers start as true and stay so without a core interface, without a renderer or with a
// foreign one. Only a production IPR sequence turns showProgress off; showWarnings is not lowered
// here. Either pointer may be null. As a side effect the call stores the renderer that
// printMessage later prints through.
void ParticleShaderLumoMax::checkRenderer(bool* showProgress, bool* showWarnings) {
  if (showProgress) *showProgress = true;
  if (showWarnings) *showWarnings = true;
  Interface* core = GetCOREInterface();
  Renderer* current = core ? core->GetCurrentRenderer(false) : nullptr;
  if (!current) return;
  const Class_ID id = current->ClassID();
  if (id != kLumoRendererClassId && id != kLumoRendererClassId2) return;
  LumoUtils::LumoRenderGlobalContext* global = LumoUtils::getRenderGlobalContext();
  // A missing global context clears the pointer, so one from an earlier render does not survive
  // this step.
  renderer = global ? global->renderer : nullptr;
  if (renderer && renderer->sequence && renderer->sequence->isProductionIPR() && showProgress) *showProgress = false;
}

LightLumoInstanceMax* ParticleShaderLumoMax::createLightInstance() {
  // Each frame's preparation asks again: the earlier instance is replaced, not lost.
  delete lightInstance;
  // The assignment directly follows the delete, so the member does not keep the freed address. The
  // result may be null, which bindContext tests before binding.
  lightInstance = makeLightInstance(renderData.node, (VolumeShader::flags & VolumeFlag::kNotGeometry) != 0);
  return lightInstance;
}

// The object is made on first request and cached in the host object, not in the shader;
// prepareFrame and bindContext read that cached pointer and do not create one. After a failed
// allocation the pointer stays null, so the next call tries again.
ParticleShaderLumoObjectMax* ParticleShaderLumoMax::getRenderObject() {
  if (!hostObject) return nullptr;
  if (!hostObject->renderObject) {
    hostObject->renderObject = new (std::nothrow) ParticleShaderLumoObjectMax(hostObject);
    if (!hostObject->renderObject) logMessage("[ERROR] ParticleShaderLumoMax: no memory for the render object\n");
  }
  return hostObject->renderObject;
}

// May be called repeatedly, since deleting null does nothing. Clearing the pointer lets a later
// getRenderObject make a new object.
void ParticleShaderLumoMax::releaseRenderObject() {
  if (!hostObject) return;
  delete hostObject->renderObject;
  hostObject->renderObject = nullptr;
}

void ParticleShaderLumoMax::prepareFrame(int t) {
  // Without a render object made earlier by getRenderObject there is nothing to prepare for, and
  // the frame is skipped.
  if (!hostObject || !hostObject->renderObject) return;
  INode* node = renderData.node;
  // TRUE also counts a node as hidden when its whole category is hidden.
  if (!node || !node->Renderable() || node->IsNodeHidden(TRUE)) return;
  if ((hostObject->hostFlags & 1) || !hostObject->readyForPrepare) return;
  prepareRenderData(hostObject, t);
  buildPerFrameData(hostObject, t);
}

// An override replaces the renderer's settings completely: element 0 is the switch, 1 the start
// and 2 the end. For example {1, -80, 80} returns true with start -80 and end 80, while {0, -80,
// 80} fills the same interval but returns false. The velocity element is reported as absent in
// both cases, and null outputs are skipped.
bool ParticleShaderLumoMax::getMotionBlurSettings(int t, INode* node, const int32_t* override, int* start, int* end,
                                                  bool* hasVelocityElement) {
  if (!override) return acquireMotionBlurSettingsLumo(t, node, start, end, hasVelocityElement);
  if (hasVelocityElement) *hasVelocityElement = false;
  if (start) *start = override[1];
  if (end) *end = override[2];
  return override[0] != 0;
}

void ParticleShaderLumoMax::updateCameraType() {
  Interface* core = GetCOREInterface();
  Renderer* current = core ? core->GetCurrentRenderer(true) : nullptr;
  IParamBlock2* block = nullptr;
  const short id = current ? findParamByName(current, u"camera_type", &block) : short(-1);
  // A renderer without the parameter, or no renderer at all, keeps the footprint along the view.
  if (id < 0 || !block) {
    footprintAlongView = 1;
    return;
  }
  const int type = block->GetInt(ParamID(id), 0);
  // Four camera types keep the footprint along the view: type 5 gives 1, while type 3 gives 0.
  footprintAlongView = (type == 0 || type == 5 || type == 7 || type == 8) ? 1 : 0;
}

// Render threads call this at once, so it only reads pointers set up beforehand and creates
// nothing. The kNotGeometry flag chooses between the light instance and the render object's latest
// instance; if the chosen one is missing, the context is left unbound.
void ParticleShaderLumoMax::bindContext(LumoUtils::LumoContext& context) {
  if (!context.maxContext) return;
  if (VolumeShader::flags & VolumeFlag::kNotGeometry) {
    if (lightInstance) context.maxContext->bindInstance(lightInstance, &context);
    return;
  }
  ParticleShaderLumoObjectMax* object = hostObject ? hostObject->renderObject : nullptr;
  if (object && object->instance) context.maxContext->bindInstance(object->instance, &context);
}

// The progress calls pass the address of the window pointer, not its value, so that the first one
// can create the window in place. The destructor deletes it.
LumoUtils::ProgressCallback* ParticleShaderLumoMax::startProgress() {
  return beginWindowProgress(&renderData.progressWindow);
}

void ParticleShaderLumoMax::setProgressText(const char* text) { setWindowProgressText(&renderData.progressWindow, text); }

bool ParticleShaderLumoMax::setProgress(int64_t done, int64_t total) {
  return setWindowProgress(&renderData.progressWindow, done, total);
}

void ParticleShaderLumoMax::endProgress() { endWindowProgress(&renderData.progressWindow); }

LumoUtils::AColor ParticleShaderLumoMax::SampleTexture(int index, const LumoUtils::Vector& p,
                                                       const LumoUtils::Vector& q) {
  Texmap* map = index == 0 ? renderData.reflMap : index == 1 ? renderData.envMap : index == 2 ? renderData.colorMap
                                                                                               : nullptr;
  if (!map) return LumoUtils::AColor(0, 0, 0, 1);
  // The sampler is a local because several render threads look up maps at the same time.
  ParticleShaderTexSampler sampler;
  // The first vector serves twice: as the texture coordinate, and as the view vector that
  // ParticleShaderTexSampler returns from V(). Maps that look up by direction therefore follow p.
  sampler.uvw = Point3(p.x, p.y, p.z);
  sampler.point = Point3(q.x, q.y, q.z);
  sampler.time = renderData.time;
  sampler.mapToWorld = maxMatrix(renderData.mapToWorld);
  sampler.hasMapToWorld = 1;
  sampler.objectToMap = maxMatrix(renderData.objectToMap);
  sampler.hasObjectToMap = 1;
  const float* b = renderData.mapBox;
  // mapBox holds the minimum corner in elements 0 to 2 and the maximum corner in 3 to 5.
  sampler.box = Box3(Point3(b[0], b[1], b[2]), Point3(b[3], b[4], b[5]));
  const ::AColor c = map->EvalColor(sampler);
  return LumoUtils::AColor(c.r, c.g, c.b, 1.0f);
}

// Shaders are matched by their host node, not by address, so another shader object on the liquid's
// node also counts. A null node matches nothing, and even a matching node gives false unless this
// shader carries kLinkedShader.
bool ParticleShaderLumoMax::isLinkedShader(const VolumeShader* other) {
  if (!liquidShader || !other) return false;
  void* liquidNode = liquidShader->getHostObject(0);
  if (!liquidNode || const_cast<VolumeShader*>(other)->getHostObject(0) != liquidNode) return false;
  return (VolumeShader::flags & VolumeFlag::kLinkedShader) != 0;
}

void* ParticleShaderLumoMax::getHostObject(int which) { return which == 1 ? renderData.simData : renderData.node; }

void ParticleShaderLumoMax::doParallelJob(SOLUtils::Job* job) {
  if (!hostObject) return;
  ParticleRenderData::collectJob(job, this, hostObject, &renderParams);
}
