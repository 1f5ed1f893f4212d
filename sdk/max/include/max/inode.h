// Scene nodes: a name, a handle that the core interface finds nodes by, the object the node
// shows, its transforms over time, its render switches, material, user properties and
// children. maxstub::Node is the stand-in's node; nodes are found only while registered, and
// registered nodes are the children of the scene's root node in the order they were made.
// Thread contract: a node belongs to one thread; registration may come from any thread.
#pragma once
#include <string>
#include <vector>
#include "matrix3.h"
#include "maxtypes.h"
#include "object.h"
#include "ref.h"

#define BASENODE_CLASS_ID 0x00000001u

class Mtl;

class INode : public ReferenceTarget {
 public:
  virtual const MCHAR* GetName() = 0;
  virtual ULONG GetHandle() = 0;
  // The object the node references (the top of its modifier stack), or null.
  virtual Object* GetObjectRef() = 0;
  // The object-to-world transform at t with the world-space modifiers applied; valid, when
  // given, is narrowed to the times over which that transform holds.
  virtual Matrix3 GetObjTMAfterWSM(TimeValue t, Interval* valid = nullptr) = 0;
  // The object-to-world transform at t before world-space modifiers.
  virtual Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr) = 0;
  // The node's own transform at t (the object offset not applied).
  virtual Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr) = 0;
  virtual void SetNodeTM(TimeValue t, Matrix3& tm) = 0;
  virtual BOOL Renderable() = 0;
  // Whether the node is hidden; forRenderer: hidden for rendering.
  virtual int IsNodeHidden(BOOL forRenderer = FALSE) = 0;
  virtual BOOL GetPrimaryVisibility() = 0;
  virtual BOOL CastShadows() = 0;
  // The user-property text, lines of "key = value".
  virtual void GetUserPropBuffer(MSTR& buf) = 0;
  virtual void SetUserPropBuffer(const MSTR& buf) = 0;
  // The value of key as a bool ("true"/"false", "1"/"0", "yes"/"no"); FALSE when the key is
  // missing or not a bool (b unchanged).
  virtual BOOL GetUserPropBool(const MSTR& key, BOOL& b) = 0;
  virtual Mtl* GetMtl() = 0;
  virtual int GetRenderID() = 0;
  virtual int NumberOfChildren() = 0;
  virtual INode* GetChildNode(int i) = 0;
  // The object at the top of the node's pipeline evaluated at t (world-space modifiers
  // applied); its obj is null when the node shows nothing.
  virtual ObjectState EvalWorldState(TimeValue t, BOOL evalHidden = TRUE) = 0;
  // An int user property: the line "key = value" replaced or appended; FALSE when the key is
  // missing or not a whole number (i unchanged).
  virtual void SetUserPropInt(const MSTR& key, int i);
  virtual BOOL GetUserPropInt(const MSTR& key, int& i);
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
  // The object offset is the identity: the three transforms are the same.
  Matrix3 GetObjectTM(TimeValue t, Interval* valid = nullptr) override { return GetObjTMAfterWSM(t, valid); }
  Matrix3 GetNodeTM(TimeValue t, Interval* valid = nullptr) override { return GetObjTMAfterWSM(t, valid); }
  void SetNodeTM(TimeValue t, Matrix3& tm) override { setObjTM(tm, t); }
  BOOL Renderable() override { return renderable; }
  int IsNodeHidden(BOOL forRenderer = FALSE) override { return forRenderer ? hiddenForRender : hidden; }
  BOOL GetPrimaryVisibility() override { return primaryVisibility; }
  BOOL CastShadows() override { return castShadows; }
  void GetUserPropBuffer(MSTR& buf) override { buf = userProps; }
  void SetUserPropBuffer(const MSTR& buf) override { userProps = buf; }
  BOOL GetUserPropBool(const MSTR& key, BOOL& b) override;
  Mtl* GetMtl() override { return material; }
  int GetRenderID() override { return renderID; }
  // Only the root node has children.
  int NumberOfChildren() override { return 0; }
  INode* GetChildNode(int) override { return nullptr; }
  // The stand-in's pipeline has no modifiers of its own: the object reference as it is.
  ObjectState EvalWorldState(TimeValue, BOOL = TRUE) override { return ObjectState(object); }

  void setObjectRef(::Object* o) { object = o; }
  // The transform from t on (replacing a key at t).
  void setObjTM(const Matrix3& tm, TimeValue t = TIME_NegInfinity);

  BOOL renderable = TRUE;
  BOOL hidden = FALSE;
  BOOL hiddenForRender = FALSE;
  BOOL primaryVisibility = TRUE;
  BOOL castShadows = TRUE;
  Mtl* material = nullptr;
  int renderID = -1;

 private:
  struct Key {
    TimeValue t;
    Matrix3 tm;
  };
  std::u16string name;
  MSTR userProps;
  ULONG handle;
  ::Object* object = nullptr;
  std::vector<Key> keys;  // sorted by time
};
}  // namespace maxstub
