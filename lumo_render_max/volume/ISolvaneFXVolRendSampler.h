// The sampling interface of a volume shader as the host sees it: the first slots of every
// volume shader's table, up to its virtual destructor.
#pragma once
#include <lumo/Color.h>
#include <lumo/Transform.h>
#include <lumo/Vector.h>

#include "VolumeSample.h"

class ISolvaneFXVolRendSampler {
 public:
  // Reads the render channels that request asks for at grid position p into out; a
  // displacement record goes to displacement when given. interpolation -1: the shader's own.
  virtual void sample(const LumoUtils::Vector& p, VolumeSample& out, int request,
                      DisplacementSample* displacement, float time, int interpolation) = 0;
  virtual LumoUtils::Color& getSelfIllumination(LumoUtils::Color& out,
                                                const LumoUtils::Vector& p) = 0;
  virtual LumoUtils::Color& getEmission(LumoUtils::Color& out, const VolumeSample& s,
                                        float stepLength) = 0;
  virtual LumoUtils::Color& getDiffuseColor(LumoUtils::Color& out, const VolumeSample& s) = 0;
  virtual LumoUtils::Color& getOpacity(LumoUtils::Color& out, const VolumeSample& s,
                                       float stepLength) = 0;
  // True when the emissive medium has an opacity of its own here (then in out).
  virtual bool getFireOpacity(const VolumeSample& s, float stepLength, LumoUtils::Color& out) = 0;
  virtual void getGridSize(int size[3]) const = 0;
  // Grid-to-world at shutter open and close.
  virtual void getGridTransforms(LumoUtils::Transform& open, LumoUtils::Transform& close) const = 0;
  virtual ~ISolvaneFXVolRendSampler() = default;
};
