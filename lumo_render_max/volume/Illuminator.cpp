// The base illuminator: construction defaults, the fallback generator and the empty slots.
#include "Illuminator.h"

namespace {
// File-wide zero colour for the fields that start black.
const LumoUtils::AColor kBlack(0.0f);
}

// A base illuminator starts as a neutral ray: factors that scale light start at 1 and accumulating
// colours start black. The seed is fixed at 7, so two illuminators whose seed nobody changes
// return the same random sequence.
VolumeShader::Illuminator::Illuminator()
    : threadIndex(0),
      elementFlags(0),
      rayKindFlags(0),
      rayTypeFlags(0),
      screenX(-1.0f),
      screenY(-1.0f),
      sampleOffset(0),
      timeScale(1.0f),
      seed(7),
      shader(nullptr),
      rayWeight(1.0f),
      selectColour(1.0f),
      rayRandom(0.0f),
      transmittance(1.0f),
      diffuseGiven(kBlack),
      marchNormal(kBlack),
      sampleDepth(kBlack),
      sampleTag(kBlack),
      camera() {
  for (LumoUtils::AColor& e : elements) e = kBlack;
}

VolumeShader::Illuminator::~Illuminator() = default;

int VolumeShader::Illuminator::getRayDepth() { return 0; }

// Steps a linear congruential generator; the unsigned arithmetic wraps modulo 2^32 by definition.
// From seed 7 the new state is 3429651764, which gives about 0.7985. Each call changes the state,
// so the result depends on how many calls came before.
float VolumeShader::Illuminator::getRandom() {
  seed = seed * 1103515245u + 12345u;
  // The largest state divides to exactly 1.0; the last factor brings it to about 0.999999 and so
  // keeps the range half open.
  return float(double(seed) * (1.0 / 4294967295.0)) * 0.99999899f;
}

void VolumeShader::Illuminator::setShader(VolumeShader* forShader) { shader = forShader; }

void VolumeShader::Illuminator::beginShade() {}

void VolumeShader::Illuminator::endShade() {}

void VolumeShader::Illuminator::attenuateByMedia(LumoUtils::AColor&, float) {}

bool VolumeShader::Illuminator::traceThroughCutter(const void*, float, int, RayMarchContext*,
                                                   const SOLUtils::SolKDTree*,
                                                   const LumoUtils::Transform*,
                                                   const VolumeShader*, SolvaneFrameData*,
                                                   const LumoUtils::Vector&, int&, int&,
                                                   float&) {
  // True tells the caller that no trace ended the march; the reference arguments stay as they
  // were.
  return true;
}

bool VolumeShader::Illuminator::traceSecondaryRays(
    bool, bool, float, float, const LumoUtils::Vector&, const LumoUtils::Vector&,
    const LumoUtils::Vector&, const LumoUtils::Vector&, int, int, float, int, float,
    RayMarchContext*, const VolumeShader*, SolvaneFrameData*, float, float, float,
    LumoUtils::AColor&, uint8_t&, uint8_t&, LumoUtils::Color&, LumoUtils::Color&) {
  return false;
}

void VolumeShader::Illuminator::getRayKind(int& caustics, int& reflectOrRefract) {
  caustics = 0;
  reflectOrRefract = 0;
}

void VolumeShader::Illuminator::projectToScreen(LumoUtils::Vector&, LumoUtils::Vector&,
                                                LumoUtils::Vector&, LumoUtils::Vector&) {}

// The argument is left untouched, so a caller has to initialise it before asking.
void VolumeShader::Illuminator::getCameraParams(CameraParams&) {}

bool VolumeShader::Illuminator::isRayWeightZero() { return false; }

void VolumeShader::Illuminator::scaleLightResults(float, float, float) {}

void VolumeShader::Illuminator::addLightResult(const LumoUtils::AColor&) {}

LumoUtils::AColor* VolumeShader::Illuminator::output(int flagBit) {
  // Rejects zero, negatives, combined bits and anything above 0x4000. Zero must go here because
  // the count of trailing zeros below is undefined for it.
  if (flagBit <= 0 || (flagBit & (flagBit - 1)) != 0 || flagBit > 0x4000) return nullptr;
  const int n = __builtin_ctz(unsigned(flagBit));
  // Bits 0 to 11 index the array: 0x800 gives n = 11, the last element, while 0x1000 gives 12 and
  // falls through to the named fields.
  if (n < kElementOutputs) return &elements[n];
  if (n == 12) return &marchNormal;
  if (n == 13) return &sampleDepth;
  return &sampleTag;
}
