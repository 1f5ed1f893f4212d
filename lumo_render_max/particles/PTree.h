// The tree over sphere centres that bubble-size optimisation queries: each sphere is the
// degenerate box at its centre, and a walk hands the leaves near a query sphere to a functor.
// Thread contract: build and clear on one thread; any number of jobs may walk a built tree.
#pragma once
#include <cstdint>

#include "PRT.h"
#include "SolArray.h"
#include "SolKDTree.h"

// Visits one leaf's items for a query sphere and a query radius.
class PTreeFunc {
 public:
  virtual ~PTreeFunc() = default;
  virtual void visit(const int32_t* items, int count, int query, float radius) = 0;
};

class PTree : public SOLUtils::SolKDTree {
 public:
  explicit PTree(const SOLUtils::SolArray<PRT, int>& spheres) : spheres(spheres) {}

  void getBox(int index, LumoUtils::Box& box) const override;

  // Hands every leaf whose box meets the cube c +- radius to f, near side first.
  void walk(const LumoUtils::Vector& c, float radius, int query, PTreeFunc& f) const;

 private:
  void walkNode(const KDNode* node, const float c[3], float radius, int query, PTreeFunc& f) const;

  const SOLUtils::SolArray<PRT, int>& spheres;
};
