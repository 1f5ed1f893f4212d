// Scene nodes: a name, a handle that the core interface finds nodes by, the object the node
// shows and its object-to-world transform over time.
// maxstub::Node is the stand-in's node; nodes are found only while registered.
// Thread contract: a node belongs to one thread; registration may come from any thread.
#pragma once
#include <string>
#include <vector>
#include "matrix3.h"
#include "maxtypes.h"
#include "ref.h"

#define BASENODE_CLASS_ID 0x00000001u

class INode : public ReferenceTarget {
 public:
  virtual const MCHAR* GetName() = 0;
  virtual ULONG GetHandle() = 0;
  // The object the node references (the top of its modifier stack), or null.
  virtual Object* GetObjectRef() = 0;
  // The object-to-world transform at t with the world-space modifiers applied; valid, when
  // given, is narrowed to the times over which that transform holds.
  virtual Matrix3 GetObjTMAfterWSM(TimeValue t, Interval* valid = nullptr) = 0;
};

namespace maxstub {
// A node that registers itself with the core interface for its lifetime. Its transform is
// the identity until set; keys change it in steps (a key set at t holds from t on).
class Node final : public INode {
 public:
  Node(const MCHAR* name, ULONG handle);
  ~Node() override;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  SClass_ID SuperClassID() override { return BASENODE_CLASS_ID; }
  const MCHAR* GetName() override { return name.c_str(); }
  ULONG GetHandle() override { return handle; }
  ::Object* GetObjectRef() override { return object; }
  Matrix3 GetObjTMAfterWSM(TimeValue t, Interval* valid = nullptr) override;

  void setObjectRef(::Object* o) { object = o; }
  // The transform from t on (replacing a key at t).
  void setObjTM(const Matrix3& tm, TimeValue t = TIME_NegInfinity);

 private:
  struct Key {
    TimeValue t;
    Matrix3 tm;
  };
  std::u16string name;
  ULONG handle;
  ::Object* object = nullptr;
  std::vector<Key> keys;  // sorted by time
};
}  // namespace maxstub
