// Animatables and reference makers: scene objects with a super class and parameter blocks.
// maxstub::Object is the stand-in's object; it does not own its blocks.
// Thread contract: an object belongs to one thread at a time.
#pragma once
#include <vector>
#include "iparamb2.h"

class Animatable {
 public:
  virtual ~Animatable() = default;
  virtual SClass_ID SuperClassID() = 0;
  virtual int NumParamBlocks() { return 0; }
  virtual IParamBlock2* GetParamBlock(int) { return nullptr; }
};

class ReferenceMaker : public Animatable {};

namespace maxstub {
class Object final : public ReferenceMaker {
 public:
  explicit Object(SClass_ID superClass) : superClass(superClass) {}
  SClass_ID SuperClassID() override { return superClass; }
  int NumParamBlocks() override { return int(blocks.size()); }
  // Null outside the block list.
  IParamBlock2* GetParamBlock(int i) override;

  std::vector<IParamBlock2*> blocks;

 private:
  SClass_ID superClass;
};
}  // namespace maxstub
