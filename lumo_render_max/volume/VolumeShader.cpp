// The volume shader's life cycle (construction, release, destruction), the grid size, the
// render channel slots and the base bodies of the slots that the render bridges override.
#include "VolumeShader.h"

#include "ISolGridLightCache.h"
#include "Log.h"
#include "cache/FrameDataArray.h"

namespace {

// Offset 0 and scale 1 leave a value unchanged under value * scale + offset.
void resetRemap(VolumeShader::ChannelRemap* remap) {
  for (int i = 0; i < VolumeShader::kRemappedChannels; ++i) remap[i] = {0.0f, 1.0f};
}

// Frees a pass map's cells but keeps its holder for the next pass.
void emptyKeepingHolder(ColorGridHandle& h) {
  if (h.holder) h.holder->freeData();
  h.present = 0;
  h.min = gridNoRangeMin(LumoUtils::Color());
  h.max = gridNoRangeMax(LumoUtils::Color());
}

LumoUtils::Matrix identityMatrix() { return VolumeShader::identityTransform().m; }

}  // namespace

// The initialisers must give flags, lightCache and channelFrames defined values before the body
// runs, because the release called at its end tests flags, deletes lightCache and releases every
// frame that is not null.
VolumeShader::VolumeShader()
    : flags(0),
      objectFlags(0),
      emissionRamp(nullptr),
      emissionOpacityRamp(nullptr),
      diffuseRamp(nullptr),
      opacityRamp(nullptr),
      gridBox(LumoUtils::Vector(0.0f, 0.0f, 0.0f), LumoUtils::Vector(0.0f, 0.0f, 0.0f)),
      gridSize{0, 0, 0},
      lightCache(nullptr),
      selfIllumMapSize{0, 0, 0},
      selfIllumMapFactor(1.0f),
      cutter(nullptr),
      shaderColor(1.0f),
      rendererContext(nullptr),
      channelFrames{},
      lightCacheFailed(0),
      flags2(0),
      shaderChannelIndex(-1),
      materialLink(nullptr) {
  const LumoUtils::Transform id = identityTransform();
  // Set here because releaseVolumeShaderInternal does not touch the cutter transforms.
  cutterInverse[0] = cutterInverse[1] = id;
  cutterNormalMatrix[0] = cutterNormalMatrix[1] = identityMatrix();
  resetRemap(channelRemap);
  releaseVolumeShaderInternal();
}

// Calls the internal release directly: during destruction a virtual release() would no longer
// reach an override in a derived class.
VolumeShader::~VolumeShader() { releaseVolumeShaderInternal(); }

// Can be repeated because each pointer it frees or gives back is nulled, and each handle is tested
// before its release. Objects that the shader does not own, such as the cutter and the renderer
// context, are only forgotten.
void VolumeShader::releaseVolumeShaderInternal() {
  // Has to read flags before they are reset below. kReleased lacks kGridBound, so a second release
  // in a row, or the one in the constructor, logs nothing.
  if (flags & VolumeFlag::kGridBound) logMessage("VolumeShader::releaseVolumeShaderInternal\n");
  displacementOffsets.clearAndFree();
  displacementDirections.clearAndFree();
  for (FloatGridHandle& h : displacedChannels)
    if (h.holder) h.release();
  delete lightCache;
  lightCache = nullptr;
  // Takes the slots whose handle is present. The frame pointer is nulled at once, so the second
  // loop cannot give the same reference back twice.
  for (int i = 0; i < kRenderChannels; ++i) {
    if (!renderChannels[i].isPresent()) continue;
    if (channelFrames[i]) releaseFrame(channelFrames[i]);
    channelFrames[i] = nullptr;
    renderChannels[i].release();
  }
  TransparencyBitMap.free();
  emptyKeepingHolder(selfIllumMap);
  gridSize[0] = gridSize[1] = gridSize[2] = 0;
  emptyKeepingHolder(velocityGrid);
  // Catches what the first loop skipped: a holder whose handle is no longer marked present.
  for (int i = 0; i < kRenderChannels; ++i) {
    if (renderChannels[i].holder) renderChannels[i].release();
    // A frame bound beside a handle that lost its presence still holds a reference.
    if (channelFrames[i]) releaseFrame(channelFrames[i]);
    channelFrames[i] = nullptr;
  }
  cutter = nullptr;
  rendererContext = nullptr;
  gridLinearMotion = LumoUtils::Vector(0.0f, 0.0f, 0.0f);
  for (LumoUtils::Vector& c : gridAngularMotion.f) c = LumoUtils::Vector(0.0f, 0.0f, 0.0f);
  objectFlags = ObjectFlag::kReleased;
  flags = VolumeFlag::kReleased;
  renderParams.setDefaults();
  emissionRamp = nullptr;
  emissionOpacityRamp = nullptr;
  diffuseRamp = nullptr;
  opacityRamp = nullptr;
  const LumoUtils::Transform id = identityTransform();
  worldToGrid[0] = worldToGrid[1] = id;
  gridToWorld[0] = gridToWorld[1] = id;
  frameTransform = id;
  gridScale[0] = gridScale[1] = 1.0f;
  resetRemap(channelRemap);
  lightCacheFailed = 0;
}

// The virtual entry point; the constructor and destructor use the internal function instead.
void VolumeShader::release() { releaseVolumeShaderInternal(); }

void VolumeShader::setGridSize(const int size[3]) {
  flags |= VolumeFlag::kGridBound;
  // Negative components become 0, so a size of 64, -3, 32 is bound as 64, 0, 32 and gridBox then
  // ends at (64, 0, 32).
  for (int a = 0; a < 3; ++a) gridSize[a] = size[a] < 0 ? 0 : size[a];
  logMessage("VolumeShader::setGridSize: %d %d %d\n", gridSize[0], gridSize[1], gridSize[2]);
  // The cache is replaced even when the size has not changed, so a pointer to the old one must not
  // be kept across this call. gridSize is already updated when the virtual createLightCache runs,
  // so an override can read the new size.
  delete lightCache;
  lightCache = createLightCache();
  gridBox = LumoUtils::Box(LumoUtils::Vector(0.0f, 0.0f, 0.0f),
                           LumoUtils::Vector(float(gridSize[0]), float(gridSize[1]),
                                             float(gridSize[2])));
}

void VolumeShader::setChannel(SolvaneFrameData* frame, int slot, const FloatGridHandle& handle) {
  if (slot < 0 || slot >= kRenderChannels) {
    logMessage("[ERROR] VolumeShader::setChannel: no render channel slot %d\n", slot);
    return;
  }
  // The handle may be the slot itself: hold its grid until the slot is bound again.
  FloatGridHandle incoming(handle);
  FloatGridHandle& bound = renderChannels[slot];
  // The slot gives up its old frame whatever the new handle is. When that handle is not present
  // the function ends with the slot empty and takes no reference, even if a frame was passed.
  if (channelFrames[slot]) releaseFrame(channelFrames[slot]);
  channelFrames[slot] = nullptr;
  if (!incoming.isPresent()) {
    bound.release();
    return;
  }
  // Rebinding the grid already in the slot skips the release and only refreshes its presence and
  // range.
  if (bound.holder != incoming.holder) bound.release();
  bound = incoming;
  bound.present = incoming.present;
  bound.min = incoming.min;
  bound.max = incoming.max;
  // Each slot takes its own reference: a frame bound to three slots is acquired three times and
  // given back three times. Without a frame the entry stays null, which the release loops skip.
  if (frame) channelFrames[slot] = acquireFrame(frame, false);
}

void VolumeShader::releaseChannels() {
  // Tests the holder and not the presence, so one loop is enough here. Grid size, transforms,
  // remaps and light cache stay as they are.
  for (int i = 0; i < kRenderChannels; ++i) {
    if (channelFrames[i]) releaseFrame(channelFrames[i]);
    channelFrames[i] = nullptr;
    if (renderChannels[i].holder) renderChannels[i].release();
  }
}

void VolumeShader::getGridSize(int size[3]) const {
  for (int a = 0; a < 3; ++a) size[a] = gridSize[a];
}

// Gives the grid-to-world direction; element 0 belongs to shutter open and element 1 to shutter
// close.
void VolumeShader::getGridTransforms(LumoUtils::Transform& open,
                                     LumoUtils::Transform& close) const {
  open = gridToWorld[0];
  close = gridToWorld[1];
}

// Slots of the render bridges: the core answers nothing.

LumoUtils::ProgressCallback* VolumeShader::startProgress() { return nullptr; }

void VolumeShader::setProgressText(const char*) {}

// False means no abort, so without an override this slot never asks a pass to stop.
bool VolumeShader::setProgress(int64_t, int64_t) { return false; }

void VolumeShader::endProgress() {}

LumoUtils::AColor VolumeShader::SampleTexture(int, const LumoUtils::Vector&,
                                              const LumoUtils::Vector&) {
  return LumoUtils::AColor(0.0f);
}

bool VolumeShader::hasTexture(int) { return false; }

bool VolumeShader::isLinkedShader(const VolumeShader*) { return false; }

// Zero velocity means that matter stands still unless a bridge overrides this.
LumoUtils::Vector VolumeShader::getVelocity(const LumoUtils::Vector&) {
  return LumoUtils::Vector(0.0f, 0.0f, 0.0f);
}

void* VolumeShader::getHostObject(int) { return nullptr; }
