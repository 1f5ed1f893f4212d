// The renderer illuminator's construction, copies and destruction.
#include "IlluminatorLumo.h"

#include <cstring>

namespace {

// dst takes src's masks and allocator and its own copy of src's colours.
void copySelect(LumoUtils::LightingResult& dst, const LumoUtils::LightingResult& src) {
  dst.release();
  dst.enabled = src.enabled;
  dst.allocator = src.allocator;
  dst.mask = 0;
  if (!src.colors || !src.allocator) return;
  dst.colors = src.allocator->newLightingResults();
  if (!dst.colors) return;
  std::memcpy(static_cast<void*>(dst.colors), src.colors,
              sizeof(LumoUtils::simd::Color3f) * LumoUtils::LightingResult::kChannels);
  dst.mask = src.mask;
}

}  // namespace

VolumeShaderLumo::IlluminatorLumo::IlluminatorLumo()
    : childResultShared(0),
      cacheSelectValid(0),
      keepChildContext(0),
      normalChannel(-1),
      depthChannel(-1),
      shaderChannel(-1),
      context(nullptr),
      childContext(nullptr) {}

VolumeShaderLumo::IlluminatorLumo::IlluminatorLumo(const IlluminatorLumo& other)
    : VolumeShader::Illuminator(other),
      childResultShared(0),
      keepChildContext(0),
      context(nullptr),
      childContext(nullptr) {
  copyFrom(other);
}

VolumeShaderLumo::IlluminatorLumo& VolumeShaderLumo::IlluminatorLumo::operator=(
    const IlluminatorLumo& other) {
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
  copySelect(cacheSelect, other.cacheSelect);
  copySelect(ownSelect, other.ownSelect);
  cacheSelectValid = other.cacheSelectValid && (cacheSelect.colors || !other.cacheSelect.colors);
  shadeData = other.shadeData;
  enclosingVolumes = other.enclosingVolumes;
}

VolumeShaderLumo::IlluminatorLumo::~IlluminatorLumo() {
  enclosingVolumes.clearAndFree();
  cacheSelect.release();
  ownSelect.release();
}

// Without the renderer's lights a point receives nothing.
LumoUtils::Color& VolumeShaderLumo::IlluminatorLumo::illuminate(
    LumoUtils::Color& out, const LumoUtils::Vector&, const LumoUtils::Color&, LightSampleArray*,
    LumoUtils::LightingResult*) {
  out = LumoUtils::Color(0.0f);
  return out;
}
