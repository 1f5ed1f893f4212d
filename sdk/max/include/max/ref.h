// Animatables, reference makers and targets, and scene objects: a super class, parameter
// blocks, interfaces by id and the base object below a stack of modifiers.
// maxstub::Object is the stand-in's base object and maxstub::DerivedObject a modifier stack
// over one; neither owns what it points to.
// Thread contract: an object belongs to one thread at a time.
#pragma once
#include <utility>
#include <vector>
#include "iparamb2.h"

class Animatable {
 public:
  virtual ~Animatable() = default;
  virtual SClass_ID SuperClassID() = 0;
  virtual int NumParamBlocks() { return 0; }
  virtual IParamBlock2* GetParamBlock(int) { return nullptr; }
  // The interface with this id, or null when the object has none.
  virtual void* GetInterface(ULONG) { return nullptr; }
};

class ReferenceMaker : public Animatable {};

class ReferenceTarget : public ReferenceMaker {};

class BaseObject : public ReferenceTarget {};

class Object : public BaseObject {
 public:
  // The object at the bottom of the modifier stack (this object when it has none).
  virtual Object* FindBaseObject() { return this; }
};

namespace maxstub {
class Object final : public ::Object {
 public:
  explicit Object(SClass_ID superClass) : superClass(superClass) {}
  SClass_ID SuperClassID() override { return superClass; }
  int NumParamBlocks() override { return int(blocks.size()); }
  // Null outside the block list.
  IParamBlock2* GetParamBlock(int i) override;
  // The interface added last under the id, or null.
  void* GetInterface(ULONG id) override;
  // Answers iface for id from now on (null removes the id).
  void addInterface(ULONG id, void* iface);

  std::vector<IParamBlock2*> blocks;

 private:
  SClass_ID superClass;
  std::vector<std::pair<ULONG, void*>> interfaces;
};

// A modifier stack: answers no interfaces itself and leads to the base object below it.
class DerivedObject final : public ::Object {
 public:
  explicit DerivedObject(::Object* below) : below(below) {}
  SClass_ID SuperClassID() override { return below ? below->SuperClassID() : 0; }
  ::Object* FindBaseObject() override { return below ? below->FindBaseObject() : nullptr; }

 private:
  ::Object* below;
};
}  // namespace maxstub
