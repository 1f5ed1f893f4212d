// The sphere-centre tree of bubble-size optimisation and its walk over a query sphere's range.
#include "PTree.h"

using LumoUtils::Box;
using LumoUtils::Vector;

// The box is the bare centre without the radius, so a walk finds centres in range, not sphere
// surfaces.
void PTree::getBox(int index, Box& box) const {
  const Vector& p = spheres.items[index].position;
  box = Box(p, p);
}

void PTree::walk(const Vector& c, float radius, int query, PTreeFunc& f) const {
  const float p[3] = {c.x, c.y, c.z};
  walkNode(&root, p, radius, query, f);
}

void PTree::walkNode(const KDNode* node, const float c[3], float radius, int query,
                     PTreeFunc& f) const {
  // Written as negated comparisons so that a NaN also prunes the node.
  for (int k = 0; k < 3; ++k)
    if (!(node->box[k] <= c[k] + radius) || !(node->box[3 + k] >= c[k] - radius)) return;
  if (node->isLeaf()) {
    // The leaf's whole list is passed on, including items out of range; the functor must test
    // distances itself.
    if (node->count > 0 && node->items) f.visit(node->list(), node->count, query, radius);
    return;
  }
  const int a = node->axis;
  const float s = node->split;
  // The query's own side goes first. With c[a] = 5, split 4 and radius 2, the range reaches down
  // to 3, so child 0 is walked too.
  if (c[a] > s) {
    walkNode(node->child(1), c, radius, query, f);
    if (s > c[a] - radius) walkNode(node->child(0), c, radius, query, f);
  } else {
    walkNode(node->child(0), c, radius, query, f);
    if (s <= c[a] + radius) walkNode(node->child(1), c, radius, query, f);
  }
}
