// The two parallel passes of bubble-size optimisation over a tree of sphere centres: pass 0
// marks the spheres that another one encloses, pass 1 sums each sphere's intersection circles
// (S, the summed weights, and W, the summed weight x plane distance, in the cached colour's
// first two floats) for the later shrink.
// Thread contract: the jobs of a pass share the spheres; marks are relaxed atomic stores of the
// state word, the sums change under the sphere's own spin lock, one lock at a time.
#pragma once
#include <cstdint>

#include "PRT.h"
#include "PTree.h"
#include "SolArray.h"
#include "SolParallel.h"

// Marks every item that the query sphere fully encloses (of two equal spheres the lower index
// survives).
class PTreeFuncMarkFullyEnclosed : public PTreeFunc {
 public:
  explicit PTreeFuncMarkFullyEnclosed(SOLUtils::SolArray<PRT, int>& spheres) : spheres(spheres) {}
  void visit(const int32_t* items, int count, int query, float radius) override;

 private:
  SOLUtils::SolArray<PRT, int>& spheres;
};

// Adds the intersection circle of the query sphere and each item to both (each pair once).
class PTreeFuncShrinkIntersecting : public PTreeFunc {
 public:
  explicit PTreeFuncShrinkIntersecting(SOLUtils::SolArray<PRT, int>& spheres) : spheres(spheres) {}
  void visit(const int32_t* items, int count, int query, float radius) override;

 private:
  SOLUtils::SolArray<PRT, int>& spheres;
};

class OptimizeBubbleSizes : public SOLUtils::SolParallel {
 public:
  enum { kMarkEnclosed = 0, kSumIntersections = 1 };
  // Visits between two abort tests.
  enum { kAbortInterval = 4096 };

  OptimizeBubbleSizes(const PTree& tree, SOLUtils::SolArray<PRT, int>& spheres)
      : tree(tree), spheres(spheres) {}

  const char* getName() override { return "OptimizeBubbleSizes"; }
  // job->param selects the pass; the job takes every threadCount-th sphere from its index on.
  void doParallelJob(SOLUtils::Job* job) override;

  static bool isMarked(const PRT& s) { return s.state.load(std::memory_order_relaxed) != 0; }

 private:
  const PTree& tree;
  SOLUtils::SolArray<PRT, int>& spheres;
};
