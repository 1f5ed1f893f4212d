// The KD tree over the point-mode particles: each point is its position, or a box of half-size
// ptSizeExtra around it; the build reports its progress to the volume shader.
// Thread contract: built and cleared by the render preparation; read by any number of threads.
#pragma once
#include "SolKDTree.h"

class ParticleShaderCommon;
class VolumeShader;

class PointTree : public SOLUtils::SolKDTree {
 public:
  PointTree(ParticleShaderCommon* owner, VolumeShader* shader) : owner(owner), shader(shader) {}

  void getBox(int index, LumoUtils::Box& box) const override;
  LumoUtils::Vector getPoint(int index) const override;
  // The volume shader's progress with (done, 65536); its answer aborts the build.
  bool progress(int unitsDone) override;

  ParticleShaderCommon* owner;  // holds the points
  VolumeShader* shader;
};
