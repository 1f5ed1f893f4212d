// The render bridge's frame loading step as the host's node runs it: the smoothing settings,
// the playback mapping, the loader call, the Y/Z swap of the new frame and the messages the
// user would see.
#include "SimulatorNode.h"

#include <atomic>
#include <climits>

#include "LumoLibrary.h"
#include "SimulatorBaseObject.h"
#include "SimulatorParams.h"

#include "cache/FrameDataArray.h"
#include "cache/PlaybackParams.h"
#include "cache/SolvaneFrameData.h"
#include "max/SimulatorMessages.h"

namespace host {

namespace {

const char* messageText(int id, int variant = 0) { return findSimulatorMessage(id, variant)->text; }

// The message of a loader's read-error code, or null.
const char* readErrorText(int code) {
  // These are values of the loader's lastFailureCode, a different numbering from the step's result
  // code: 5 here is a memory failure, while a result code of 5 gives the velocity blend message.
  switch (code) {
    case 5:
      return messageText(kMsgKelOutOfMemory);
    case 6:
      return messageText(kMsgField3DReadFailed);
    case 7:
      return messageText(kMsgField3DOutOfMemory);
    case 9:
      return messageText(kMsgOpenVDBOutOfMemory);
    default:
      return nullptr;
  }
}

}  // namespace

namespace {
// Atomic, so that nodes constructed on different threads still get distinct handles.
std::atomic<ULONG> g_nextHandle{0x5F000001u};

std::u16string wide(const std::string& s) {
  std::u16string out;
  // The unsigned char cast stops sign extension where char is signed: byte 0xE9 becomes 0x00E9,
  // not 0xFFE9.
  for (char c : s) out += char16_t(static_cast<unsigned char>(c));
  return out;
}
}  // namespace

// loader is a reference into simParams, so simParams has to stay declared before it in the class.
// The body then links the scene node to the base object and gives the simulator object its
// pointers to the base object and the mesh, both owned here.
SimulatorNode::SimulatorNode(const std::string& nodeName)
    : name(nodeName), simParams(new SimulatorParams(settings)), loader(simParams->frameLoader) {
  node.reset(new maxstub::Node(wide(nodeName).c_str(), g_nextHandle.fetch_add(1)));
  base.reset(new SimulatorBaseObject(*this));
  node->setObjectRef(base.get());
  simParams->simBaseObject = base.get();
  simParams->renderMesh = &renderMesh;
  // The frame pointers start null because the destructor hands them to releaseFrame even if
  // nothing was ever loaded.
  loader.currentFrame = loader.loadedFrame = loader.blendA = loader.blendB = nullptr;
  loader.blendBuffersValid = 0;
  loader.lastFailureCode = 0;
  loader.failedTime = INT_MIN;
  loader.currentPattern = "";
  loader.failedPattern = "";
  loader.failedMapping = "";
}

SimulatorNode::~SimulatorNode() {
  // The render object goes first, while the simulator object it was created from is still whole.
  if (askedRenderObject && library && library->destroyRenderSpecificData)
    library->destroyRenderSpecificData(simParams.get());
  // The scene node refers to the base object, so it is destroyed before base, which goes with the
  // members after this body.
  node.reset();
  releaseFrame(loader.currentFrame);
  releaseFrame(loader.blendA);
  releaseFrame(loader.blendB);
  // loadedFrame is cleared with the others but gets no release of its own.
  loader.currentFrame = loader.loadedFrame = loader.blendA = loader.blendB = nullptr;
  loader.freeBlendBuffers();
}

INode* SimulatorNode::sceneNode() { return node.get(); }

ISimulatorParams* SimulatorNode::params() { return simParams.get(); }

LumoUtils::LumoRenderObject* SimulatorNode::renderObject() {
  if (!library || !library->createRenderSpecificData) return nullptr;
  // Set before the call, so the destructor asks the library to clean up even when creation
  // returned null.
  askedRenderObject = true;
  return library->createRenderSpecificData(simParams.get());
}

int SimulatorNode::cacheTimeFor(int renderTime, int ticksPerFrame, float* loopWeight, int* loopFrame) const {
  PlaybackParams params;
  params.play_speed = settings.getFloat("play_speed");
  params.inpoffset = settings.getInt("inpoffset");
  params.playat = settings.getInt("playat");
  params.inplength = settings.getInt("inplength");
  params.t2f = settings.getFloat("t2f");
  params.animmode = settings.getInt("animmode");
  params.loadnearest = settings.getInt("loadnearest");
  params.loopjnt = settings.getInt("loopjnt");
  return mapTimeToCacheFrame(renderTime, ticksPerFrame, usesPlayback, &params, loopWeight, loopFrame);
}

// The order matters: smoothing is set first, then the render time is mapped, then the frame is
// loaded, and only then are the axes and messages handled, since they depend on the load's result.
// Load mode 1 is treated as 0.
FrameStep SimulatorNode::loadFrameForRenderTime(int renderTime, int ticksPerFrame, int loadMode) {
  FrameStep step;
  if (loadMode == 1) loadMode = 0;
  const int frmblend = settings.getInt("frmblend");

  float temp[3], smoke[3], uvw[3], fuel[3], vel[3];
  settings.getTriple("smoothtemp", temp);
  settings.getTriple("smoothsmoke", smoke);
  settings.getTriple("smoothuvw", uvw);
  settings.getTriple("smoothfuel", fuel);
  settings.getTriple("smoothvel", vel);
  step.rebuild = loader.setSmoothing(settings.getInt("enablesmoothtemp") != 0, settings.getInt("enablesmoothsmoke") != 0,
                                     settings.getInt("enablesmoothuvw") != 0, settings.getInt("enablesmoothfuel") != 0,
                                     settings.getInt("enablesmoothvel") != 0, temp, smoke, uvw, fuel, vel, frmblend,
                                     ticksPerFrame) == 1;

  // The loop weight and frame are written straight into the loader, ahead of the load call below.
  step.cacheTime = cacheTimeFor(renderTime, ticksPerFrame, &loader.loopWeight, &loader.loopFrame);

  const std::string mapping = settings.getText("usrchmap");
  const float noSize[3] = {0, 0, 0};
  FrameLoadResult result;
  loader.loadFrameForTime(&result, step.cacheTime, cachePattern.c_str(), frmblend, ticksPerFrame, noSize, 1.0f, 1, 0,
                          settings.getInt("loadnearest") == 0, settings.getInt("loopjnt"), loadMode, mapping.c_str());
  step.code = result.code;
  step.message = result.message.text();
  const int c = step.code;

  // Mode 2 keeps these three messages quiet; the ones further down have their own conditions.
  if (loadMode != 2) {
    if (c == 3) step.userMessages.push_back(messageText(kMsgParticleChannels, 0) + step.message);
    if (c == 4) step.userMessages.push_back(messageText(kMsgParticleChannels, 1) + step.message);
    if (c == 5) step.userMessages.push_back(messageText(kMsgVelocityFrameBlend));
  }
  // Read after the load, which may have replaced currentFrame.
  SolvaneFrameData* frame = loader.currentFrame;
  if (c != 1 && frame) {
    const bool swap = settings.getInt("ifyz") != 0;
    // Swapping only on a mismatch keeps a repeated step on the same frame from toggling it back.
    // With ifyz 1 and an unswapped frame the argument is 1; with ifyz 0 and a swapped frame it is
    // 2.
    if ((frame->axesSwapped != 0) != swap) frame->swapYZAxes(frame->axesSwapped ? 2 : 1);
  }
  if (c == 7) step.userMessages.push_back(messageText(kMsgDamagedKel));
  // The text comes from lastFailureCode, not from c. Result codes 1 and 6 and header-only loads
  // add no read-error message.
  if (c != 6 && c != 1 && loadMode != 3)
    if (const char* text = readErrorText(loader.lastFailureCode)) step.userMessages.push_back(text);
  if (c != 1 && frame && (frame->flags & FrameFlagDownsampled))
    step.userMessages.push_back(messageText(kMsgDownsampled));
  return step;
}

}  // namespace host
