// A light's exclusion list: the nodes it names and whether it includes or excludes them, for
// illumination and for shadow casting.
// Thread contract: filled while nothing renders; read from any thread.
#pragma once
#include <vector>
#include "maxtypes.h"

class INode;

#define NT_INCLUDE 0x1u           // the list names the nodes affected, not those excluded
#define NT_AFFECTILLUM 0x2u
#define NT_AFFECTSHADOWCAST 0x4u

class ExclList {
 public:
  int Count() const { return int(nodes.size()); }
  INode* operator[](int i) const { return i >= 0 && i < Count() ? nodes[size_t(i)] : nullptr; }
  // The node's place in the list, -1 when it is not there.
  int FindNode(INode* node) const {
    for (size_t i = 0; i < nodes.size(); ++i)
      if (nodes[i] == node) return int(i);
    return -1;
  }
  // Appends the node unless it is there; its place.
  int AddNode(INode* node) {
    const int at = FindNode(node);
    if (at >= 0) return at;
    nodes.push_back(node);
    return Count() - 1;
  }
  BOOL TestFlag(ULONG f) const { return (flags & f) ? TRUE : FALSE; }
  void SetFlag(ULONG f, BOOL on = TRUE) { flags = on ? (flags | f) : (flags & ~f); }

  ULONG flags = 0;

 private:
  std::vector<INode*> nodes;
};
