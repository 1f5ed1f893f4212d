// The renderer illuminator's construction, copies and destruction, the context it serves and
// the slots that only read that context: depth, random values, ray kind, camera and weight.
#include "IlluminatorLumo.h"

#include <cmath>
#include <cstring>

#include <lumo/InterfaceIds.h>
#include <lumo/LumoContext.h>
#include <lumo/LumoCore.h>
#include <lumo/VectorMath.h>

namespace {

// dst takes src's masks and allocator and its own copy of src's colours.
void copySelect(LumoUtils::LightingResult& dst, const LumoUtils::LightingResult& src) {
  // The old colours must be released while dst still has the allocator they came from.
  dst.release();
  dst.enabled = src.enabled;
  dst.allocator = src.allocator;
  // The mask stays 0 until the colours are copied, so a failed allocation never leaves channels
  // marked as filled.
  dst.mask = 0;
  if (!src.colors || !src.allocator) return;
  dst.colors = src.allocator->newLightingResults();
  if (!dst.colors) return;
  std::memcpy(static_cast<void*>(dst.colors), src.colors,
              sizeof(LumoUtils::simd::Color3f) * LumoUtils::LightingResult::kChannels);
  dst.mask = src.mask;
}

// Sampler dimensions of getRandom, clear of the renderer's own.
constexpr int kRandomDimension = 1 << 22;

}  // namespace

const int VolumeShaderLumo::IlluminatorLumo::kElementChannelIds[kElementOutputs] = {
    107, 129, 111, 130, 105, 112, 108, 110, 101, 104, 113, 115};

VolumeShaderLumo::IlluminatorLumo::IlluminatorLumo()
    : childResultShared(0),
      cacheSelectValid(0),
      keepChildContext(0),
      normalChannel(-1),
      depthChannel(-1),
      shaderChannel(-1),
      context(nullptr),
      childContext(nullptr),
      randomDraws(0),
      primitiveOfShader(nullptr),
      shaderPrimitive(nullptr) {}

// Delegating first sets the child pointer to null, which setContext needs because it releases any
// child.
VolumeShaderLumo::IlluminatorLumo::IlluminatorLumo(LumoUtils::LumoContext* forContext, bool keep)
    : IlluminatorLumo() {
  setContext(forContext, keep);
}

// A copy starts without a child context: each illuminator releases its own, and a shared one would
// be released twice.
VolumeShaderLumo::IlluminatorLumo::IlluminatorLumo(const IlluminatorLumo& other)
    : VolumeShader::Illuminator(other),
      childResultShared(0),
      keepChildContext(0),
      context(nullptr),
      childContext(nullptr),
      randomDraws(0),
      primitiveOfShader(nullptr),
      shaderPrimitive(nullptr) {
  copyFrom(other);
}

VolumeShaderLumo::IlluminatorLumo& VolumeShaderLumo::IlluminatorLumo::operator=(
    const IlluminatorLumo& other) {
  // Assigning to itself would lose the colours, since copySelect releases the target before it
  // reads the source.
  if (this != &other) {
    VolumeShader::Illuminator::operator=(other);
    copyFrom(other);
  }
  return *this;
}

void VolumeShaderLumo::IlluminatorLumo::copyFrom(const IlluminatorLumo& other) {
  keepChildContext = other.keepChildContext;
  normalChannel = other.normalChannel;
  depthChannel = other.depthChannel;
  shaderChannel = other.shaderChannel;
  context = other.context;
  randomDraws = other.randomDraws;
  primitiveOfShader = other.primitiveOfShader;
  shaderPrimitive = other.shaderPrimitive;
  copySelect(cacheSelect, other.cacheSelect);
  copySelect(ownSelect, other.ownSelect);
  // The cache counts as valid only if its colours came across too; a source that was valid without
  // colours stays valid.
  cacheSelectValid = other.cacheSelectValid && (cacheSelect.colors || !other.cacheSelect.colors);
  shadeData = other.shadeData;
  enclosingVolumes = other.enclosingVolumes;
}

VolumeShaderLumo::IlluminatorLumo::~IlluminatorLumo() {
  releaseChild();
  enclosingVolumes.clearAndFree();
  cacheSelect.release();
  ownSelect.release();
}

void VolumeShaderLumo::IlluminatorLumo::setContext(LumoUtils::LumoContext* forContext, bool keep) {
  context = forContext;
  normalChannel = depthChannel = shaderChannel = -1;
  keepChildContext = keep ? 1 : 0;
  // This must come before childResultShared is cleared, because releaseChild needs that flag to
  // know whether to detach the channels.
  releaseChild();
  childResultShared = 0;
  cacheSelectValid = 0;
  ownSelect.mask = 0;
  randomDraws = 0;
  primitiveOfShader = nullptr;
  shaderPrimitive = nullptr;
  if (!context) return;
  screenX = float(context->timeValues[0]);
  screenY = float(context->timeValues[1]);

  const uint64_t f = context->rayFlags;
  // Several kinds can hold at once: a caustics ray with giDepth 1 gets kRayDirectLight,
  // kRayIndirect and kRayCaustics.
  int kind = 0;
  if (f & (LumoUtils::kRayCaustics | 0x40)) kind |= kRayDirectLight;
  if (context->giDepth != 0) kind |= kRayIndirect;
  if (f & LumoUtils::kRayCaustics) kind |= kRayCaustics;
  if ((f & 0x40) || context->passValue == 3) kind |= kRaySecondary;
  if (f & (1ull << 18)) kind |= kRaySeesVolumesNoGI;
  if (f & (1ull << 12)) kind |= kRayReduced;
  if (f & LumoUtils::kRayShadow) kind |= kRayShadow;
  // The flags are replaced rather than added to, which drops a kRayThisVolume set earlier, so
  // setShader has to be called after setContext.
  rayKindFlags = kind;

  int type = 0;
  // The camera flag alone is not enough: at a trace depth above 0 the ray no longer counts as a
  // camera ray.
  if ((f & LumoUtils::kRayCamera) && context->traceDepth == 0) type |= kTypeCamera;
  if (f & LumoUtils::kRayReflect) type |= kTypeReflection;
  if (f & LumoUtils::kRayRefract) type |= kTypeRefraction;
  rayTypeFlags = type;

  // Colours held from another thread's allocator go back to it first.
  LumoUtils::LightingResultsAllocator* a = context->threadData ? context->threadData->allocator
                                                               : nullptr;
  if (ownSelect.allocator != a) ownSelect.release();
  ownSelect.allocator = a;
}

void VolumeShaderLumo::IlluminatorLumo::releaseChild() {
  if (!childContext) return;
  if (childResultShared) {
    // Shared channels belong to someone else, so they are detached before the child is released
    // and cannot be released with it.
    childContext->channels = nullptr;
    childResultShared = 0;
  }
  childContext->release();
  childContext = nullptr;
}

int VolumeShaderLumo::IlluminatorLumo::getRayDepth() { return context ? context->giDepth : 0; }

float VolumeShaderLumo::IlluminatorLumo::getRandom() {
  if (!context) return VolumeShader::Illuminator::getRandom();
  // Each call uses the next sample dimension, so draws at one hit are independent of each other.
  // The count restarts in setContext.
  return context->getSample(kRandomDimension + randomDraws++);
}

void VolumeShaderLumo::IlluminatorLumo::setShader(VolumeShader* forShader) {
  shader = forShader;
  if (!forShader) return;
  // The dynamic cast is repeated only when the shader changes; its result, null for a shader of
  // another kind, is kept for later calls.
  if (forShader != primitiveOfShader) {
    VolumeShaderLumo* lumo = dynamic_cast<VolumeShaderLumo*>(forShader);
    primitiveOfShader = forShader;
    // The cast gives the address of the GenericPrimitive base, which can differ from the shader's
    // own address, so the comparison with currentObject needs this pointer.
    shaderPrimitive = lumo ? static_cast<LumoUtils::GenericPrimitive*>(lumo) : nullptr;
  }
  if (context && shaderPrimitive && context->currentObject == shaderPrimitive)
    rayKindFlags |= kRayThisVolume;
  if (!(forShader->flags & VolumeFlag::kNotGeometry)) shaderChannel = forShader->shaderChannelIndex;
}

void VolumeShaderLumo::IlluminatorLumo::getRayKind(int& caustics, int& reflectOrRefract) {
  // Without a context the caller's values stay as they were.
  if (!context) return;
  caustics = int(context->rayFlags >> 5 & 1);
  // Two neighbouring flag bits give a value from 0 to 3. Flags 0x26 yield caustics 1 and
  // reflectOrRefract 3.
  reflectOrRefract = int(context->rayFlags >> 1 & 3);
}

void VolumeShaderLumo::IlluminatorLumo::projectToScreen(LumoUtils::Vector& P, LumoUtils::Vector& Q,
                                                        LumoUtils::Vector& R,
                                                        LumoUtils::Vector& S) {
  if (!context || !context->core) return;
  const LumoUtils::CameraParams& cam = context->core->getCameraParams();
  // For this camera type the outputs are left untouched, so callers must set them beforehand.
  if (cam.type == 1) return;
  const LumoUtils::Vector toPoint = context->hitPoint - cam.position;
  const float d = LumoUtils::length(toPoint);
  // s is the angle one pixel covers. A field of view of 1 over 1000 pixels gives 0.001, so at
  // distance 50 P is the first camera axis times 0.05.
  const float s = cam.imageWidth > 0 ? cam.fov / float(cam.imageWidth) : 0.0f;
  P = cam.axes[0] * (d * s);
  Q = cam.axes[1] * (d * s);
  const float dirLength = LumoUtils::length(context->rayDirection);
  float c = 1.0f;
  // c is the cosine between the ray and the line from the camera to the hit, which turns pixel
  // size into growth per unit along the ray. It stays 1 when either vector is too short to give an
  // angle.
  if (d > 1e-4f * dirLength && dirLength > 0.0f)
    c = LumoUtils::dot(context->rayDirection, toPoint) / (dirLength * d);
  R = cam.axes[0] * (c * s);
  S = cam.axes[1] * (c * s);
}

void VolumeShaderLumo::IlluminatorLumo::getCameraParams(CameraParams& out) {
  if (!context || !context->core) return;
  const LumoUtils::CameraParams& cam = context->core->getCameraParams();
  for (int i = 0; i < 3; ++i) out.axes[i] = cam.axes[i];
  out.position = cam.position;
  const float width = cam.imageWidth > 0 ? float(cam.imageWidth) : 1.0f;
  if (cam.type == 1) {
    out.pixelSizeFactor = 0.0f;
    // The pixel size is constant here, so it goes into the offset and the factor is 0. A field of
    // view of 90 degrees with scale and aspect 1 over 1000 pixels gives 0.002.
    out.pixelSizeOffset = 2.0f * std::tan(cam.fov * 0.5f) * cam.scale * cam.aspect / width;
  } else {
    // Here the pixel size grows with distance, so only the factor is set.
    out.pixelSizeFactor = cam.fov / width;
    out.pixelSizeOffset = 0.0f;
  }
  // Set last: without a context or core the function returns early and leaves valid as the caller
  // had it.
  out.valid = 1;
}

bool VolumeShaderLumo::IlluminatorLumo::isRayWeightZero() {
  if (!context) return false;
  const LumoUtils::simd::Color3f& w = context->rayWeight;
  // The channels are tested as a sum, so one channel with noticeable weight keeps the ray alive
  // when the others are 0.
  return w.r + w.g + w.b < 1e-6f;
}
