// TP_CalculateList: an ordered list of port nodes that an operator hands downstream work to;
// running it runs each listed node's step once, in order. Its third virtual operation adds a
// node, the fourth runs the list, the fifth clears it.
// Thread contract: 3ds Max's main thread.
#pragma once
#include <vector>
#include <max/maxtypes.h>

class DYN;
class InOutNode;

class TP_CalculateList final {
 public:
  // Destroys the list.
  virtual void DeleteThis();
  virtual int Count();
  // Appends node unless it is listed already; answers whether it was appended.
  virtual BOOL Add(InOutNode* node);
  // Runs the step of every listed node, in order, with dyn (nodes listed meanwhile run too;
  // running the list again from inside the run does nothing).
  virtual void Calculate(DYN* dyn);
  virtual void Clear();

  // Stand-in: the listed node at i, or null.
  InOutNode* node(int i) const { return i >= 0 && size_t(i) < nodes.size() ? nodes[size_t(i)] : nullptr; }

 private:
  friend TP_CalculateList* TP_CreateCalculateList();
  TP_CalculateList() = default;
  ~TP_CalculateList() = default;
  std::vector<InOutNode*> nodes;
  bool running = false;
};

// A new, empty list; the caller destroys it with DeleteThis.
TP_CalculateList* TP_CreateCalculateList();
