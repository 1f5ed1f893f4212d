// Scene nodes: a name and a handle that the core interface finds nodes by.
// maxstub::Node is the stand-in's node; nodes are found only while registered.
// Thread contract: a node belongs to one thread; registration may come from any thread.
#pragma once
#include <string>
#include "maxtypes.h"

class INode {
 public:
  virtual ~INode() = default;
  virtual const MCHAR* GetName() = 0;
  virtual ULONG GetHandle() = 0;
};

namespace maxstub {
// A node that registers itself with the core interface for its lifetime.
class Node final : public INode {
 public:
  Node(const MCHAR* name, ULONG handle);
  ~Node() override;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  const MCHAR* GetName() override { return name.c_str(); }
  ULONG GetHandle() override { return handle; }

 private:
  std::u16string name;
  ULONG handle;
};
}  // namespace maxstub
