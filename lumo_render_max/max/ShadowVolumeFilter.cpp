// Shadow-ray filtering of a volume list by a light's exclusion list. Few volumes or a short
// list ask the list node by node; otherwise the list's nodes are sorted once and searched by
// halves (allocation failure falls back to asking the list).
#include "max/ShadowVolumeFilter.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include <max/excllist.h>

#include "sol_alloc.h"
#include "volume/VolumeShader.h"

namespace {

// Below this many volume-by-entry comparisons the list's own search is as cheap.
constexpr int64_t kLinearCompares = 2048;
// List entries sorted on the stack; longer lists are sorted on the heap.
constexpr int kStackNodes = 128;

INode* hostNode(VolumeShader* v) { return v ? static_cast<INode*>(v->getHostObject(0)) : nullptr; }

// The list's nodes in pointer order, or none when there was no memory for them.
class SortedNodes {
 public:
  explicit SortedNodes(const ExclList& excl) {
    count_ = excl.Count();
    if (count_ > kStackNodes) {
      nodes_ = heap_ = static_cast<INode**>(lumalloc(size_t(count_) * sizeof(INode*)));
      if (!heap_) count_ = 0;
    }
    for (int i = 0; i < count_; ++i) nodes_[i] = excl[i];
    std::sort(nodes_, nodes_ + count_, std::less<INode*>());
  }
  ~SortedNodes() { lufree(heap_); }
  SortedNodes(const SortedNodes&) = delete;
  SortedNodes& operator=(const SortedNodes&) = delete;

  bool valid() const { return nodes_ == stack_ || heap_; }
  // Halves without branching on the comparison, which a render thread's many lookups
  // could not predict.
  bool contains(INode* node) const {
    if (count_ == 0) return false;
    const std::less<INode*> less;
    INode* const* base = nodes_;
    for (int n = count_; n > 1; n -= n / 2) base = less(base[n / 2], node) ? base + n / 2 : base;
    if (less(*base, node)) ++base;
    return base != nodes_ + count_ && *base == node;
  }

 private:
  INode* stack_[kStackNodes];
  INode** nodes_ = stack_;
  INode** heap_ = nullptr;
  int count_ = 0;
};

template <class InList>
int filter(VolumeShader** volumes, int count, bool include, bool shadows, const InList& inList) {
  for (int i = count - 1; i >= 0; --i) {
    INode* node = hostNode(volumes[i]);
    if (!node) continue;
    const bool affected = !inList(node) != include;
    if (affected != shadows) volumes[i] = volumes[--count];
  }
  return count;
}

}  // namespace

int filterVolumesForShadow(VolumeShader** volumes, int count, const ExclList& excl) {
  const bool include = excl.TestFlag(NT_INCLUDE) != FALSE;
  const bool shadows = excl.TestFlag(NT_AFFECTSHADOWCAST) != FALSE;
  const int entries = excl.Count();
  if (count > 1 && int64_t(count) * entries > kLinearCompares) {
    const SortedNodes sorted(excl);
    if (sorted.valid())
      return filter(volumes, count, include, shadows, [&](INode* n) { return sorted.contains(n); });
  }
  return filter(volumes, count, include, shadows, [&](INode* n) { return excl.FindNode(n) >= 0; });
}
