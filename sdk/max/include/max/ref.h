// Animatables, reference makers and targets, and scene objects. A maker holds numbered
// references to targets; a target knows its dependents (the makers referring to it) and
// notifies them of changes. Scene objects add a super class, parameter blocks, interfaces by id
// and the base object below a stack of modifiers.
// maxstub::Object is the stand-in's base object and maxstub::DerivedObject a modifier stack over
// one (maxstub::Modifier a modifier of a class id with numbered references); none owns what it
// points to. maxstub::notifyLog lists a target's notifications.
// Thread contract: an object and the objects it references belong to one thread at a time.
#pragma once
#include <utility>
#include <vector>
#include "ioapi.h"
#include "maxheap.h"
#include "maxtypes.h"
#include "plugapi.h"

class IParamBlock2;
class IObjParam;
class RemapDir;
class ReferenceMaker;
class ReferenceTarget;

typedef ReferenceTarget* RefTargetHandle;
typedef ReferenceMaker* RefMakerHandle;
typedef unsigned int RefMessage;
typedef ULONG_PTR PartID;  // a bit mask or, for some messages, an address

namespace maxstub {
// One call of NotifyDependents with its arguments.
struct Notification {
  Interval changeInt;
  PartID partID;
  RefMessage message;
  SClass_ID sclass;
  BOOL propagate;
};
// The latest calls of target's NotifyDependents, oldest first (at most the last 4096).
std::vector<Notification> notifyLog(const ReferenceTarget& target);
void clearNotifyLog(ReferenceTarget& target);
}  // namespace maxstub

// REF_AUTO_DELETE, the answer to REFMSG_TARGET_DELETED, asks that the dependent be deleted too.
enum RefResult { REF_FAIL = 0, REF_SUCCEED = 1, REF_DONTCARE = 2, REF_STOP = 3, REF_AUTO_DELETE = 5 };

// Sent to the dependents of a target that is being deleted.
#define REFMSG_TARGET_DELETED 0x20u
#define REFMSG_CHANGE 0x50u
// The part id of a change to every part of a target.
#define PART_ALL PartID(0xFFFFFFFFu)
// NotifyDependents reaches dependents of every super class.
#define NOTIFY_ALL 0xFFFFFFF0u

class Animatable : public MaxHeapOperators {
 public:
  Animatable() = default;
  Animatable(const Animatable&) = delete;
  Animatable& operator=(const Animatable&) = delete;
  virtual ~Animatable() = default;
  // Destroys the object (3ds Max calls this rather than delete).
  virtual void DeleteThis() { delete this; }
  virtual void GetClassName(MSTR& s) { s.clear(); }
  virtual Class_ID ClassID() { return Class_ID(); }
  virtual SClass_ID SuperClassID() = 0;
  // The object's rollups in the command panel open and close.
  virtual void BeginEditParams(IObjParam*, ULONG, Animatable* = nullptr) {}
  virtual void EndEditParams(IObjParam*, ULONG, Animatable* = nullptr) {}
  // Sub-animatables: the animatable children shown in the track view.
  virtual int NumSubs() { return 0; }
  virtual Animatable* SubAnim(int) { return nullptr; }
  virtual MSTR SubAnimName(int) { return MSTR(); }
  virtual int NumParamBlocks() { return 0; }
  virtual IParamBlock2* GetParamBlock(int) { return nullptr; }
  virtual IParamBlock2* GetParamBlockByID(BlockID) { return nullptr; }
  // The interface with this id, or null when the object has none.
  virtual void* GetInterface(ULONG) { return nullptr; }
  // A render starts at t and ends; the object may prepare for it and free what it made.
  virtual int RenderBegin(TimeValue, ULONG = 0) { return 0; }
  virtual int RenderEnd(TimeValue) { return 0; }
};

class ReferenceMaker : public Animatable {
 public:
  // Leaves the dependents lists of every target it still refers to.
  ~ReferenceMaker() override;
  virtual BOOL IsRefTarget() { return FALSE; }
  // The numbered references; SetReference only stores (ReplaceReference keeps the links).
  virtual int NumRefs() { return 0; }
  virtual RefTargetHandle GetReference(int) { return nullptr; }
  virtual void SetReference(int, RefTargetHandle) {}
  virtual IOResult Save(ISave*) { return IO_OK; }
  virtual IOResult Load(ILoad*) { return IO_OK; }
  // A target this maker refers to sends a message.
  virtual RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID,
                                     RefMessage message, BOOL propagate);

  // Makes reference which point at newTarget (null: nowhere): leaves the old target's
  // dependents, joins the new one's, then SetReference. REF_FAIL for a number outside NumRefs.
  // delOld: an old target left without dependents is deleted (DeleteMe). The stand-in's
  // default keeps it, since tests hold many targets on the stack.
  RefResult ReplaceReference(int which, RefTargetHandle newTarget, BOOL delOld = FALSE);
  // Sets every reference to null.
  void DeleteAllRefsFromMe();
  // Deletes the object the 3ds Max way: a target first sends REFMSG_TARGET_DELETED to its
  // dependents (deleting those that answer REF_AUTO_DELETE); then every reference to and from
  // it goes and DeleteThis runs. Only for objects made with new.
  void DeleteMe();

 private:
  friend class ReferenceTarget;
  std::vector<ReferenceTarget*> linked;  // one entry per reference held through ReplaceReference
};

class ReferenceTarget : public ReferenceMaker {
 public:
  // Clears the references that point here (DeleteAllRefsToMe).
  ~ReferenceTarget() override;
  SClass_ID SuperClassID() override { return REF_TARGET_CLASS_ID; }
  BOOL IsRefTarget() override { return TRUE; }
  // A copy made for the remapping of a clone operation, or null when the class makes none.
  virtual ReferenceTarget* Clone(RemapDir&) { return nullptr; }
  // The last step of a Clone: from's base-class state goes to its clone to; the stand-in's
  // targets keep none, so the remap only learns the pair.
  virtual void BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap);

  // Calls NotifyRefChanged of each dependent once (those of super class sclass, or all for
  // NOTIFY_ALL) with hTarg, or this when null, as the target; with propagate, a dependent that
  // is a target and did not answer REF_STOP passes the message on to its own dependents.
  RefResult NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                             SClass_ID sclass = NOTIFY_ALL, BOOL propagate = TRUE,
                             RefTargetHandle hTarg = nullptr);
  // Every maker whose references point here sets them to null.
  void DeleteAllRefsToMe();
  // Sends REFMSG_TARGET_DELETED to each dependent once and deletes (DeleteMe) those that answer
  // REF_AUTO_DELETE. DeleteMe and the destructor run it; only the first call sends.
  void NotifyTargetDeleted();
  // The makers referring to this target, each once, in the order they came.
  const std::vector<ReferenceMaker*>& dependents() const { return makers; }

 private:
  friend class ReferenceMaker;
  friend std::vector<maxstub::Notification> maxstub::notifyLog(const ReferenceTarget&);
  friend void maxstub::clearNotifyLog(ReferenceTarget&);
  std::vector<ReferenceMaker*> makers;
  std::vector<maxstub::Notification> notified;
  bool deletedSent = false;
};

// Walks a target's dependents: Next answers each maker once, then null.
class DependentIterator {
 public:
  explicit DependentIterator(ReferenceTarget* target) : target(target) {}
  ReferenceMaker* Next() {
    if (!target || pos >= target->dependents().size()) return nullptr;
    return target->dependents()[pos++];
  }
  void Reset() { pos = 0; }

 private:
  ReferenceTarget* target;
  size_t pos = 0;
};

class BaseObject : public ReferenceTarget {};

class Object : public BaseObject {
 public:
  // The object at the bottom of the modifier stack (this object when it has none).
  virtual Object* FindBaseObject() { return this; }
  // The times around t over which the object stays as it is at t.
  virtual Interval ObjectValidity(TimeValue) { return FOREVER; }
  virtual int CanConvertToType(Class_ID obtype) { return ClassID() == obtype; }
  // The object as class obtype at t: this object when it is of that class, a new object the
  // caller deletes, or null when it cannot be converted.
  virtual Object* ConvertToType(TimeValue, Class_ID obtype) { return ClassID() == obtype ? this : nullptr; }
};

#define GEN_DERIVOB_CLASS_ID 0x00000002u
#define OSM_CLASS_ID 0x00000810u

// An object-space modifier of a stack.
class Modifier : public BaseObject {
 public:
  SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
  // Whether the modifier takes part in the stack (the user may switch it off).
  virtual BOOL IsEnabled() { return TRUE; }
};

// A modifier stack over an object: super class GEN_DERIVOB_CLASS_ID.
class IDerivedObject : public Object {
 public:
  SClass_ID SuperClassID() override { return GEN_DERIVOB_CLASS_ID; }
  virtual int NumModifiers() = 0;
  // Modifier i, the top of the stack first; null outside the list.
  virtual Modifier* GetModifier(int index) = 0;
  // The object the modifiers apply to (possibly another stack).
  virtual Object* GetObjRef() = 0;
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
class DerivedObject final : public ::IDerivedObject {
 public:
  explicit DerivedObject(::Object* below) : below(below) {}
  ::Object* FindBaseObject() override { return below ? below->FindBaseObject() : nullptr; }
  int NumModifiers() override { return int(modifiers.size()); }
  ::Modifier* GetModifier(int i) override {
    return i >= 0 && size_t(i) < modifiers.size() ? modifiers[size_t(i)] : nullptr;
  }
  ::Object* GetObjRef() override { return below; }

  std::vector<::Modifier*> modifiers;  // top of the stack first

 private:
  ::Object* below;
};

// A modifier of a class id whose references are the targets in refs.
class Modifier final : public ::Modifier {
 public:
  explicit Modifier(Class_ID id, std::vector<ReferenceTarget*> refs = {}) : id(id), refs(std::move(refs)) {}
  Class_ID ClassID() override { return id; }
  BOOL IsEnabled() override { return enabled ? TRUE : FALSE; }
  int NumRefs() override { return int(refs.size()); }
  RefTargetHandle GetReference(int i) override {
    return i >= 0 && size_t(i) < refs.size() ? refs[size_t(i)] : nullptr;
  }
  void SetReference(int i, RefTargetHandle t) override {
    if (i >= 0 && size_t(i) < refs.size()) refs[size_t(i)] = t;
  }

  Class_ID id;
  bool enabled = true;
  std::vector<ReferenceTarget*> refs;
};
}  // namespace maxstub
