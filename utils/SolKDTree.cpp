// SolKDTree construction: nodes and their release, build and clear, the three divisions, the
// parallel division through MTDivide jobs, progress and division failures.
#include "SolKDTree.h"
#include "sol_alloc.h"
#include <cmath>
#include <cstring>
#include "DefaultThreadCount.h"
#include "GlobalThreadManager.h"
#include "Log.h"
#include "SolAlloc.h"

namespace SOLUtils {

namespace {
using LumoUtils::Box;
using LumoUtils::Transform;
using LumoUtils::Vector;

// The kind chosen in build decides which snapshot array objects points to, which split function
// divideSubtree calls and who owns the index lists. Box and oriented nodes own separate lists,
// because an object that straddles a split goes into both children; point nodes hold slices of one
// shared list, because a point goes to exactly one side. When both are requested, oriented boxes
// win over points.
enum class Kind { Boxes, Points, Oriented };
// Set by the base dist2, so that a build can tell whether a subclass answers distances itself.
thread_local bool t_baseDist2Ran = false;

inline float at(const Vector& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }
inline double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Grows [lo, hi] to take v; a NaN leaves the bounds as they are.
inline void takeMin(float& lo, float v) {
  if (v < lo) lo = v;
}
inline void takeMax(float& hi, float v) {
  if (v > hi) hi = v;
}

// Box of the node intersected with the bounds lo/hi.
inline void intersectBox(float* box, const float lo[3], const float hi[3]) {
  for (int k = 0; k < 3; ++k) {
    if (lo[k] > box[k]) box[k] = lo[k];
    if (hi[k] < box[3 + k]) box[3 + k] = hi[k];
  }
}

// The two children of a division with their boxes cut at the split (cut: an axis split).
void setChildBoxes(SolKDTree::KDNode* node, SolKDTree::KDNode* c0, SolKDTree::KDNode* c1, bool cut) {
  // Both children start from the parent's box, so a division that is not cut leaves them the whole
  // of it. The cut reads axis and split from the node, so the caller must store those two first.
  std::memcpy(c0->box, node->box, sizeof node->box);
  std::memcpy(c1->box, node->box, sizeof node->box);
  if (cut) {
    c0->box[3 + node->axis] = node->split;
    c1->box[node->axis] = node->split;
  }
}

// Copies a side's list into a child; false when the list cannot be had.
bool fillChild(SolKDTree::KDNode* child, const int32_t* src, int n) {
  int32_t* copy = nullptr;
  // The child is touched only after the allocation succeeds, so on failure it is still an empty
  // leaf that can be dropped.
  if (!newArray(copy, uint64_t(n))) return false;
  if (n > 0) std::memcpy(copy, src, sizeof(int32_t) * size_t(n));
  child->items = copy;
  child->count = n;
  child->ownsItems = 1;
  return true;
}

// Axis choice over side lists: the qualifying candidate with the smallest ratio of the larger
// list to the extent; order gives the axes in the order examined. -1 when none qualifies.
int chooseAxis(int count, const int* nl, const int* nr, const float* extent, const int* order, int n) {
  int best = -1;
  int bestL = 0;
  float bestE = 0.0f;
  for (int o = 0; o < n; ++o) {
    const int k = order[o];
    const int L = nl[k] > nr[k] ? nl[k] : nr[k];
    // S is how many objects landed on both sides. With count 100, nl 60 and nr 56, S is 16 and the
    // limit is 100 - 2 - 2 = 96, so 60 qualifies. With nl 98 and nr 10, S is 8 and the limit is
    // 97, so 98 is refused. This stops divisions that hardly shrink the larger child.
    const int S = nl[k] + nr[k] - count;
    if (!(L < count - S / 8 - 2)) continue;
    // Cross-multiplied form of L / extent[k] < bestL / bestE, which avoids dividing by a zero
    // extent. The comparison is strict, so on a tie the candidate examined first stays.
    if (best < 0 || float(L) * bestE < float(bestL) * extent[k]) {
      best = k;
      bestL = L;
      bestE = extent[k];
    }
  }
  return best;
}

// Child copies of the chosen sides, taken before the node gives up its list. The log line
// names the division; false after logging.
bool makeChildLists(SolKDTree* tree, SolKDTree::KDNode* c0, SolKDTree::KDNode* c1, const int32_t* left,
                    int nl, const int32_t* right, int nr, const char* line) {
  if (!fillChild(c0, left, nl)) {
    tree->failDivision(line);
    return false;
  }
  if (!fillChild(c1, right, nr)) {
    // Frees the first child's copy at once. The pair itself stays in its pool, unused, until the
    // pool is cleared.
    c0->reset();
    tree->failDivision(line);
    return false;
  }
  return true;
}

// Must run only once both children hold their own copies, since left and right were filled from
// this list. The caller then stores the children in items and sets axis; until axis changes the
// node still counts as a leaf.
void giveUpList(SolKDTree::KDNode* node) {
  if (node->ownsItems) delete[] node->list();
  node->items = nullptr;
}

// Two children from pool that take the chosen axis' side lists out of scratch (freed here
// either way); the node then holds them in place of its list. Null after logging.
template <class Node>
Node* adoptChildren(SolKDTree* tree, SolBlockPool<Node>& pool, SolKDTree::KDNode* node, int32_t* scratch,
                    int n, int axis, const int* nl, const int* nr, const char* poolLine, const char* listLine) {
  Node* kids = pool.alloc(2);
  if (!kids) {
    delete[] scratch;
    tree->failDivision(poolLine);
    return nullptr;
  }
  // Each axis takes two runs of n entries in scratch, left then right. For axis 1 the left list
  // starts at 2n and the right one at 3n.
  const int32_t* left = scratch + size_t(2 * axis) * size_t(n);
  if (!makeChildLists(tree, kids, kids + 1, left, nl[axis], left + n, nr[axis], listLine)) {
    delete[] scratch;
    return nullptr;
  }
  delete[] scratch;
  giveUpList(node);
  // From here items points at nodes while axis still says leaf, so the caller must set axis before
  // anything can call reset, which would otherwise delete the children as an index list.
  node->items = kids;
  return kids;
}
}  // namespace

// ---- nodes ----

SolKDTree::KDNode::~KDNode() { reset(); }

void SolKDTree::KDNode::reset() {
  // Tests axis before it is overwritten below, because only a leaf's items is an index list. An
  // interior node's items are children that belong to a pool and are released there.
  if (axis == kLeaf && ownsItems) delete[] list();
  items = nullptr;
  count = 0;
  axis = kLeaf;
  childrenMB = 0;
  ownsItems = 1;
  // An inverted box, lower bounds above upper ones, stands for a node that encloses nothing.
  box[0] = box[1] = box[2] = 1e20f;
  box[3] = box[4] = box[5] = -1e20f;
}

// The two node types differ in size, so stepping to child 1 needs the type the pair was allocated
// with; childrenMB records it.
SolKDTree::KDNode* SolKDTree::KDNode::child(int i) const {
  if (childrenMB) return static_cast<MBNode*>(items) + i;
  return static_cast<KDNode*>(items) + i;
}

void SolKDTree::KDNode::Divide(SolKDTree* tree, int depth) { tree->divideSubtree(this, depth); }
void SolKDTree::KDNode::DivideP(SolKDTree* tree, int depth) { tree->divideSubtree(this, depth); }
void SolKDTree::KDNode::DivideMB(SolKDTree* tree, int depth) { tree->divideSubtree(this, depth); }

// ---- jobs ----

SolKDTree::MTDivide::MTDivide(KDNode* n, SolKDTree* t, int d)
    : node(n), tree(t), depth(d), done(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

SolKDTree::MTDivide::~MTDivide() {
  if (done) CloseHandle(done);
}

// Returns null when memory is short, in which case the new expression skips the constructor and
// divideChildren falls back to dividing in place.
void* SolKDTree::MTDivide::operator new(size_t size, const std::nothrow_t&) noexcept { return lumalloc(size); }
void SolKDTree::MTDivide::operator delete(void* p) noexcept { lufree(p); }

// busy is raised only while the division runs, so waitAtRoot can tell a job still queued from one
// at work. It is called either by a pool thread or directly by divideChildren when the job could
// not be started.
void SolKDTree::MTDivide::run(int64_t) {
  busy.store(1);
  tree->divideSubtree(node, depth);
  busy.store(0);
  SetEvent(done);  // the last touch: the parent may destroy the job at once
}

// ---- the tree ----

SolKDTree::SolKDTree() = default;

SolKDTree::~SolKDTree() { clear(); }

// The default getBox and getPoint are written in terms of each other, so a subclass must override
// at least one of them; with neither, the calls would recurse without end.
void SolKDTree::getBox(int index, Box& box) const {
  const Vector p = getPoint(index);
  box = Box(p, p);
}

Vector SolKDTree::getPoint(int index) const {
  Box b;
  getBox(index, b);
  return Vector((b.pmin.x + b.pmax.x) * 0.5f, (b.pmin.y + b.pmax.y) * 0.5f, (b.pmin.z + b.pmax.z) * 0.5f);
}

float SolKDTree::dist2(int index, const Vector& p) const {
  t_baseDist2Ran = true;
  return pointDistance2(getPoint(index), p);
}

void SolKDTree::keepLeafPoints(const Vector* pts, int count) {
  if (count <= 0) return;
  // Every object is asked once through the virtual call: a subclass that answers distances
  // itself, for any object, keeps answering the queries.
  for (int i = 0; i < count; ++i) {
    // The probe is shifted by a different amount on each axis, so that an answer which ignores or
    // weights an axis shows up as a difference.
    const Vector probe(pts[i].x + 1.0f, pts[i].y - 2.0f, pts[i].z + 0.5f);
    t_baseDist2Ran = false;
    const float asked = dist2(i, probe);
    const float own = pointDistance2(pts[i], probe);
    // Two ways to be found out: the base version never ran, or it ran but the override changed its
    // result. The comparison is of bits, so any difference at all makes the tree go on asking
    // dist2.
    if (!t_baseDist2Ran || std::memcmp(&asked, &own, sizeof asked) != 0) return;
  }
  Vector* kept = nullptr;
  if (!newArray(kept, uint64_t(count))) return;  // the queries then ask dist2
  // Stored in the order of the divided list, not by object index, so a leaf's slice of ownedList
  // matches the same slice of leafPoints. With ownedList 2, 0, 1 the kept order is pts[2], pts[0],
  // pts[1]. This is why it must run after the division has finished permuting.
  for (int j = 0; j < count; ++j) kept[j] = pts[ownedList[j]];
  leafPoints = kept;
}

// The default leaves the transform as it was passed in, so a subclass built with oriented boxes
// has to supply its own.
void SolKDTree::getTransform(int, Transform&) const {}
int SolKDTree::intersect(int, Ray&, float) const { return 0; }
Vector SolKDTree::getNormal(int, const Ray&) const { return Vector(1.0f, 0.0f, 0.0f); }
// Returning true asks for the division to stop. It is called on the thread that runs build, not on
// the workers.
bool SolKDTree::progress(int) { return false; }
bool SolKDTree::getTriangle(int, Vector&, Vector&, Vector&) const { return false; }

// Gives the deepest level whose children become jobs, the base-2 logarithm rounded down, less one:
// 1 thread gives -1 (serial), 2 give 0, 7 give 1 and 8 give 2. At 2, levels 0 to 2 fork, which
// makes 8 jobs at the lowest forked level.
int SolKDTree::parallelDepthFor(int threads) {
  int depth = -1;
  for (int b = threads; b > 1; b >>= 1) ++depth;
  return depth;
}

// Clearing the pools runs the node destructors, which free the lists of the leaves that own one.
// Point leaves own none, so their shared list is deleted here through ownedList. Dropping the
// flags also marks the tree as not built.
void SolKDTree::clear() {
  kdPool.clear();
  mbPool.clear();
  root.reset();
  delete[] ownedList;
  ownedList = nullptr;
  delete[] leafPoints;
  leafPoints = nullptr;
  flags.store(0);
}

// Replaces any earlier tree. The result is false for a negative count or missing memory, and the
// tree is then empty. A division stopped through progress still returns true: undivided nodes
// remain as larger leaves, so no object is lost, and the aborted flag stays set beside the built
// one.
bool SolKDTree::build(int count, bool orientedBoxes, bool multiThreaded, bool points) {
  clear();
  const Kind kind = orientedBoxes ? Kind::Oriented : (points ? Kind::Points : Kind::Boxes);
  if (count < 0) {
    logMessage("[ERROR] SolKDTree::build() with a negative count %d\n", count);
    return false;
  }
  flags.store(kind == Kind::Oriented ? kOrientedBoxes : (kind == Kind::Points ? kPoints : 0));

  int32_t* list = nullptr;
  if (!newArray(list, uint64_t(count))) {
    flags.store(0);
    return false;
  }
  for (int i = 0; i < count; ++i) list[i] = i;
  root.items = list;
  root.count = count;
  // In point mode nodes hold pointers into the middle of one array, which must not be deleted one
  // by one, so the tree keeps the ownership instead.
  root.ownsItems = kind == Kind::Points ? 0 : 1;
  if (kind == Kind::Points) ownedList = list;

  divideFlags.store(0);
  progressDone = 0;
  parallelDepth = -1;
  if (multiThreaded && getGlobalThreadManager()) parallelDepth = parallelDepthFor(getDefaultThreadCount());

  // Starts practically unbounded, so that the first intersection with the objects' bounds yields
  // those bounds. Point division overwrites the box instead.
  for (int k = 0; k < 3; ++k) {
    root.box[k] = -1e20f;
    root.box[3 + k] = 1e20f;
  }

  bool gathered = false;
  if (kind == Kind::Oriented) {
    Transform* tms = nullptr;
    if ((gathered = newArray(tms, uint64_t(count)))) {
      // The virtual getters are asked here, once per object on the calling thread; the division,
      // which may run on several threads, reads only this snapshot.
      for (int i = 0; i < count; ++i) getTransform(i, tms[i]);
      objects = tms;
    }
  } else if (kind == Kind::Points) {
    Vector* pts = nullptr;
    if ((gathered = newArray(pts, uint64_t(count)))) {
      for (int i = 0; i < count; ++i) pts[i] = getPoint(i);
      objects = pts;
    }
  } else {
    Box* boxes = nullptr;
    if ((gathered = newArray(boxes, uint64_t(count)))) {
      for (int i = 0; i < count; ++i) getBox(i, boxes[i]);
      objects = boxes;
    }
  }
  if (!gathered) {
    clear();
    return false;
  }

  divideSubtree(&root, 0);
  // Has to come before the snapshot is deleted, as it compares against those points and copies
  // from them.
  if (kind == Kind::Points && !(divideFlags.load() & kDivideOutOfMemory))
    keepLeafPoints(static_cast<const Vector*>(objects), count);

  if (kind == Kind::Oriented) delete[] static_cast<Transform*>(objects);
  else if (kind == Kind::Points) delete[] static_cast<Vector*>(objects);
  else delete[] static_cast<Box*>(objects);
  objects = nullptr;

  // Widens the root box by a hundred-thousandth of its diagonal: a 3 x 4 x 0 box has diagonal 5
  // and grows by 0.00005 on each side, so even a flat box gains some thickness. The sum is in
  // double because the square of an extent near 2e20 would overflow a float. An empty tree keeps
  // its inverted box.
  if (root.count > 0) {
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double e = double(root.box[3 + k]) - double(root.box[k]);
      d2 += e * e;
    }
    const float margin = float(std::sqrt(d2) * 1e-5);
    for (int k = 0; k < 3; ++k) {
      root.box[k] -= margin;
      root.box[3 + k] += margin;
    }
  }

  if (divideFlags.load() & kDivideOutOfMemory) {
    clear();
    return false;
  }
  flags.fetch_or(kBuilt);
  return true;
}

void SolKDTree::failDivision(const char* line) {
  divideFlags.fetch_or(kDivideOutOfMemory);  // before the aborted bit, so no clear can undo it
  flags.fetch_or(kAborted);
  logMessage("%s", line);
}

// A false answer from progress withdraws an abort request, but it must not hide a failed division.
// When the exchange fails it reloads f, and both conditions are tested again before the next try.
void SolKDTree::setAbortedFromProgress(bool abort) {
  if (abort) {
    flags.fetch_or(kAborted);
    return;
  }
  int32_t f = flags.load();
  // A division failure sets its flag before the aborted bit, so reading it after f is enough.
  while ((f & kAborted) && !(divideFlags.load() & kDivideOutOfMemory)) {
    if (flags.compare_exchange_weak(f, f & ~kAborted)) break;
  }
}

// Returns true when the division should stop. With parallel division it only adds up units under
// the lock and returns false; progress is then reported by waitAtRoot, and workers see an abort
// through isAborted. In serial mode the callback runs right here.
bool SolKDTree::addProgress(int units) {
  if (parallelDepth >= 0) {
    ScopedEnter<SpinCriticalSection> guard(lock);
    progressDone += units;
    return false;
  }
  progressDone += units;
  if (!isAborted()) setAbortedFromProgress(progress(progressDone));
  return isAborted();
}

void SolKDTree::leafProgress(int depth) {
  // A leaf at depth 8 counts what its parent's depth-8 siblings count before dividing.
  if (depth <= 8) addProgress(kProgressTotal >> depth);
}

// ---- division ----

void SolKDTree::divideSubtree(KDNode* node, int depth) {
  // One read is enough for the kind bits, which stay fixed during the division. The aborted bit
  // does change, so it is asked anew on each round.
  const int32_t f = flags.load();
  // Serial levels recurse into the smaller child and loop on the larger, so the stack holds
  // one frame per halving however few objects each level peels off.
  for (;;) {
    // Stopping before a split leaves this node a leaf with its full list, so an abort costs depth,
    // not objects.
    if (isAborted()) return;
    bool split;
    if (f & kOrientedBoxes) split = splitOriented(static_cast<MBNode*>(node), depth);
    else if (f & kPoints) split = splitPoints(node, depth);
    else split = splitBoxes(node, depth);
    if (!split) return;
    // Each node at depth 8 counts one share, here if it was split and in leafProgress if not. A
    // leaf higher up counts for all the shares below it: at depth 6 that is four of them.
    if (depth == 8 && addProgress(kProgressTotal >> 8)) return;
    if (depth <= parallelDepth) {
      divideChildren(node, depth);
      return;
    }
    KDNode* c0 = node->child(0);
    KDNode* c1 = node->child(1);
    KDNode* small = c0->count <= c1->count ? c0 : c1;
    divideSubtree(small, depth + 1);
    node = small == c0 ? c1 : c0;
    ++depth;
  }
}

// Returns only when both subtrees are finished, even after an abort, because the jobs use this
// tree and its nodes. Each job that cannot be created, lacks its event or is refused by the thread
// manager is divided on the current thread instead.
void SolKDTree::divideChildren(KDNode* node, int depth) {
  LumoUtils::ThreadManager* tm = getGlobalThreadManager();
  MTDivide* jobs[2] = {nullptr, nullptr};
  if (tm) {
    for (int i = 0; i < 2; ++i) {
      jobs[i] = new (std::nothrow) MTDivide(node->child(i), this, depth + 1);
      if (jobs[i] && !jobs[i]->done) {
        delete jobs[i];
        jobs[i] = nullptr;
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (!jobs[i]) {
      divideSubtree(node->child(i), depth + 1);  // no job to be had: divide it here
    } else if (tm->startProcedure(jobs[i], 0) != 0) {
      // run also sets the event, so the wait below returns at once for a job done here.
      jobs[i]->run(0);
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (!jobs[i]) continue;
    // Only the root level is waited for on the thread that called build, so only there may
    // progress be called; deeper levels simply block.
    if (depth == 0) waitAtRoot(jobs[i], jobs[1 - i]);
    else WaitForSingleObject(jobs[i]->done, INFINITE);
  }
  // Deleted after both waits, since waitAtRoot looks at the other job's busy flag even when that
  // job has already finished.
  delete jobs[0];
  delete jobs[1];
}

void SolKDTree::waitAtRoot(MTDivide* job, MTDivide* other) {
  while (WaitForSingleObject(job->done, 50) == WAIT_TIMEOUT) {
    // Progress is not polled while neither job is running, for instance while both are still
    // queued.
    if (!job->busy.load() && !(other && other->busy.load())) continue;
    if (isAborted()) continue;
    int done;
    {
      ScopedEnter<SpinCriticalSection> guard(lock);
      // Copied under the lock and reported after releasing it, so a slow callback does not hold up
      // the workers that count units.
      done = progressDone;
    }
    setAbortedFromProgress(progress(done));
  }
}

// Splits at the mean of the box centres on the best of three axes. Returns true when the node got
// children; on false it is still a leaf with its whole list, whether because it is small, no axis
// helps, memory ran out or an abort came in.
bool SolKDTree::splitBoxes(KDNode* node, int depth) {
  const Box* boxes = static_cast<const Box*>(objects);
  const int n = node->count;
  const int32_t* list = node->list();

  float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f};
  double sum[3] = {0.0, 0.0, 0.0};
  int finite = 0;
  for (int j = 0; j < n; ++j) {
    const Box& b = boxes[list[j]];
    float c[3];
    for (int k = 0; k < 3; ++k) {
      takeMin(lo[k], at(b.pmin, k));
      takeMax(hi[k], at(b.pmax, k));
      c[k] = (at(b.pmin, k) + at(b.pmax, k)) * 0.5f;
    }
    // Centres that are not finite would make the mean useless for every other object.
    if (std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2])) {
      for (int k = 0; k < 3; ++k) sum[k] += c[k];
      ++finite;
    }
  }
  // Objects may reach past the parent's cut, so their bounds are clipped to the box inherited from
  // it: a child cut to 0..4 that holds an object spanning 1..9 ends up with 1..4.
  intersectBox(node->box, lo, hi);
  if (n < 16 || finite == 0) {
    leafProgress(depth);
    return false;
  }
  double mean[3];
  for (int k = 0; k < 3; ++k) mean[k] = sum[k] / finite;

  int32_t* scratch = nullptr;
  // Six lists of n entries, left and right for each axis. Each needs the full n because every
  // object may land on both sides.
  if (!newArray(scratch, uint64_t(n) * 6)) {
    failDivision("#Out of memory in SolKDTree::KDNode::Divide 1\n");
    return false;
  }
  int nl[3] = {0, 0, 0}, nr[3] = {0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    int32_t* left = scratch + size_t(2 * k) * size_t(n);
    int32_t* right = left + n;
    for (int j = 0; j < n; ++j) {
      if (isAborted()) {
        // An unfinished classification would lose objects: the node stays a whole leaf.
        delete[] scratch;
        return false;
      }
      const Box& b = boxes[list[j]];
      // A box that touches the split from below goes to both sides. With mean 5, the box 1..4 goes
      // left only, 2..5 to both and 5..7 right only.
      const bool l = at(b.pmin, k) < mean[k];
      const bool r = mean[k] <= at(b.pmax, k);
      // Bounds that fit neither side (NaN, inverted) go to both rather than get lost.
      if (l || !r) left[nl[k]++] = list[j];
      if (r || !l) right[nr[k]++] = list[j];
    }
  }
  float extent[3];
  for (int k = 0; k < 3; ++k) extent[k] = node->box[3 + k] - node->box[k];
  static const int order[3] = {0, 1, 2};
  const int axis = chooseAxis(n, nl, nr, extent, order, 3);
  if (axis < 0) {
    delete[] scratch;
    leafProgress(depth);
    return false;
  }
  KDNode* kids = adoptChildren(this, kdPool, node, scratch, n, axis, nl, nr,
                               "#Out of memory in SolKDTree::KDNode::Divide 2\n",
                               "#Out of memory in SolKDTree::KDNode::Divide 3\n");
  if (!kids) return false;
  node->childrenMB = 0;
  node->split = float(mean[axis]);
  // Setting axis turns the leaf into an interior node, and setChildBoxes needs both it and split.
  node->axis = uint8_t(axis);
  setChildBoxes(node, kids, kids + 1, true);
  return true;
}

bool SolKDTree::splitPoints(KDNode* node, int depth) {
  const Vector* pts = static_cast<const Vector*>(objects);
  const int n = node->count;
  int32_t* list = node->list();

  float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f};
  for (int j = 0; j < n; ++j) {
    const Vector& p = pts[list[j]];
    for (int k = 0; k < 3; ++k) {
      takeMin(lo[k], at(p, k));
      takeMax(hi[k], at(p, k));
    }
  }
  // The box is replaced rather than clipped, as no point lies across a cut; the bounds are
  // therefore tight around this node's points.
  for (int k = 0; k < 3; ++k) {
    node->box[k] = lo[k];
    node->box[3 + k] = hi[k];
  }
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) d2 += double(hi[k] - lo[k]) * double(hi[k] - lo[k]);
  // The smallest squared diagonal worth dividing grows with the distance from the origin, where
  // floats are coarser. With lo at the origin it is 1e-10, a diagonal of 0.00001; with lo at
  // (1000, 0, 0) it is about 1e-4, a diagonal of 0.01. Coincident points end here as one leaf,
  // whatever their number.
  const double eps = (double(lo[0]) * lo[0] + double(lo[1]) * lo[1] + double(lo[2]) * lo[2] + 1.0) * 1e-10;
  if (n < 32 || d2 < eps) {
    leafProgress(depth);
    return false;
  }
  int axis = 0;
  float best = std::fabs(hi[0] - lo[0]);
  for (int k = 1; k < 3; ++k) {
    const float e = std::fabs(hi[k] - lo[k]);
    if (e > best) {
      best = e;
      axis = k;
    }
  }
  double sum = 0.0;
  int finite = 0;
  for (int j = 0; j < n; ++j) {
    const float c = at(pts[list[j]], axis);
    if (std::isfinite(c)) {
      sum += c;
      ++finite;
    }
  }
  if (finite == 0) {
    leafProgress(depth);
    return false;
  }
  // Rounded to float before the partition, so the points are sorted by exactly the value the node
  // stores.
  const float split = float(sum / finite);

  // In place: points at or below the split first, the way findLeaf sends them.
  auto low = [&](int j) { return at(pts[list[j]], axis) <= split; };
  // Two indices close in from the ends and swap misplaced pairs. For 1, 9, 2, 8 with split 5, the
  // 9 and the 2 change places, i ends at 2 and the first two entries are the low side. A NaN fails
  // the test and goes to the high side.
  int i = 0, j = n - 1;
  for (;;) {
    if (isAborted()) return false;  // the list is only permuted: the node stays a whole leaf
    while (i <= j && low(i)) ++i;
    while (i <= j && !low(j)) --j;
    if (i >= j) break;
    const int32_t t = list[i];
    list[i] = list[j];
    list[j] = t;
    ++i;
    --j;
  }
  const int nLow = i;
  // With one side empty the children would repeat this same division, so the node remains a leaf.
  if (nLow == 0 || nLow == n) {
    logMessage("#error in tree division n:%d \n", n);
    return false;
  }
  KDNode* kids = kdPool.alloc(2);
  if (!kids) {
    failDivision("#Out of memory in SolKDTree::KDNode::DivideP\n");
    return false;
  }
  for (int c = 0; c < 2; ++c) kids[c].ownsItems = 0;  // slices of the tree's list
  kids[0].items = list;
  kids[0].count = nLow;
  kids[1].items = list + nLow;
  kids[1].count = n - nLow;
  // The old list pointer is simply overwritten: ownedList still holds the array, and the children
  // point into it.
  node->items = kids;
  node->childrenMB = 0;
  node->split = split;
  node->axis = uint8_t(axis);
  setChildBoxes(node, kids, kids + 1, true);
  return true;
}

bool SolKDTree::splitOriented(MBNode* node, int depth) {
  const Transform* tms = static_cast<const Transform*>(objects);
  const int n = node->count;
  const int32_t* list = node->list();

  float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f};
  double sum[3] = {0.0, 0.0, 0.0};
  int finite = 0;
  for (int j = 0; j < n; ++j) {
    const Transform& t = tms[list[j]];
    for (int corner = 0; corner < 8; ++corner) {
      for (int k = 0; k < 3; ++k) {
        float v = at(t.offs, k);
        // Bit a of corner selects the sign of the vector a: corner 5, binary 101, adds vectors 0
        // and 2 and subtracts vector 1. The eight combinations give the true extent of a rotated
        // box.
        for (int a = 0; a < 3; ++a) v += (corner >> a & 1) ? at(t.m.f[a], k) : -at(t.m.f[a], k);
        takeMin(lo[k], v);
        takeMax(hi[k], v);
      }
    }
    if (std::isfinite(t.offs.x) && std::isfinite(t.offs.y) && std::isfinite(t.offs.z)) {
      sum[0] += t.offs.x;
      sum[1] += t.offs.y;
      sum[2] += t.offs.z;
      ++finite;
    }
  }
  intersectBox(node->box, lo, hi);
  if (n < 16 || finite == 0) {
    leafProgress(depth);
    return false;
  }
  double mean[3];
  for (int k = 0; k < 3; ++k) mean[k] = sum[k] / finite;

  // Two direction estimates: the objects' longest half-axes, and their offsets from the mean,
  // each folded onto the positive side of every reference axis.
  double A[3][3] = {}, B[3][3] = {};
  for (int j = 0; j < n; ++j) {
    const Transform& t = tms[list[j]];
    auto len2 = [](const Vector& v) { return v.x * v.x + v.y * v.y + v.z * v.z; };
    const Vector* H = len2(t.m.f[0]) < len2(t.m.f[1]) ? &t.m.f[1] : &t.m.f[0];
    if (len2(t.m.f[2]) > len2(*H)) H = &t.m.f[2];
    const double h[3] = {H->x, H->y, H->z};
    const double o[3] = {t.offs.x - mean[0], t.offs.y - mean[1], t.offs.z - mean[2]};
    if (!std::isfinite(h[0] + h[1] + h[2]) || !std::isfinite(o[0] + o[1] + o[2])) continue;
    // Opposite directions describe the same line, so each is flipped to have a positive component
    // k before adding; otherwise they would cancel. For (2, -1, 0), row 0 gets (2, -1, 0) and row
    // 1 gets (-2, 1, 0).
    for (int k = 0; k < 3; ++k) {
      const double sh = h[k] > 0 ? 1.0 : -1.0;
      const double so = o[k] > 0 ? 1.0 : -1.0;
      for (int c = 0; c < 3; ++c) {
        A[k][c] += sh * h[c];
        B[k][c] += so * o[c];
      }
    }
  }
  // The longest of the three sums is kept, the one whose folding let the directions reinforce each
  // other most.
  int a1 = 0, b1 = 0;
  for (int k = 1; k < 3; ++k) {
    if (dot(A[k], A[k]) > dot(A[a1], A[a1])) a1 = k;
    if (dot(B[k], B[k]) > dot(B[b1], B[b1])) b1 = k;
  }
  const double* D1 = A[a1];
  const double* D2 = B[b1];
  // Picks the axis on which D1 is smallest, so that the cross product below vanishes only when D1
  // itself is zero.
  int e = 0;
  if (std::fabs(D1[1]) < std::fabs(D1[0])) e = 1;
  if (std::fabs(D1[2]) < std::fabs(D1[e])) e = 2;
  const double ev[3] = {e == 0 ? 1.0 : 0.0, e == 1 ? 1.0 : 0.0, e == 2 ? 1.0 : 0.0};
  // A vector perpendicular to D1, scaled to D1's length further down. For D1 = (3, 1, 0) e is 2
  // and P is (-1, 3, 0). Adding D2 tilts the normal towards the direction in which the centres
  // spread, while P favours a plane along the long objects, which then cuts fewer of them.
  double P[3] = {ev[1] * D1[2] - ev[2] * D1[1], ev[2] * D1[0] - ev[0] * D1[2], ev[0] * D1[1] - ev[1] * D1[0]};
  const double lp = std::sqrt(dot(P, P));
  if (lp > 0) {
    const double s = std::sqrt(dot(D1, D1)) / lp;
    for (double& v : P) v *= s;
  }
  double nrm[3] = {P[0] + D2[0], P[1] + D2[1], P[2] + D2[2]};
  // If the two estimates cancel, the normal stays zero. Every finite object then counts as right
  // only, the larger list holds them all, and chooseAxis refuses the plane.
  const double ln = std::sqrt(dot(nrm, nrm));
  if (ln > 0)
    for (double& v : nrm) v /= ln;
  const Vector normal{static_cast<float>(nrm[0]), static_cast<float>(nrm[1]), static_cast<float>(nrm[2])};
  // Taken back from the float normal, so the objects are sorted by the same normal the node
  // stores.
  const double nf[3] = {normal.x, normal.y, normal.z};

  int32_t* scratch = nullptr;
  if (!newArray(scratch, uint64_t(n) * 8)) {
    failDivision("#Out of memory in SolKDTree::KDNode::DivideMB 1\n");
    return false;
  }
  // Lists 0-2: the axes; list 3: the plane.
  int nl[4] = {0, 0, 0, 0}, nr[4] = {0, 0, 0, 0};
  double planeHi = 0.0, planeLo = 0.0;
  for (int j = 0; j < n; ++j) {
    if (isAborted()) {
      delete[] scratch;  // the node stays a whole leaf
      return false;
    }
    const Transform& t = tms[list[j]];
    for (int k = 0; k < 4; ++k) {
      int32_t* left = scratch + size_t(2 * k) * size_t(n);
      int32_t* right = left + n;
      bool l, r;
      if (k < 3) {
        // Half the object's width along the axis. With centre 4, half-width 1.5 and mean 5 it
        // spans 2.5 to 5.5 and goes to both sides.
        const double ext = std::fabs(at(t.m.f[0], k)) + std::fabs(at(t.m.f[1], k)) + std::fabs(at(t.m.f[2], k));
        const double c = at(t.offs, k);
        l = c - ext < mean[k];
        r = mean[k] <= c + ext;
      } else {
        double ext = 0.0;
        for (int a = 0; a < 3; ++a) {
          const double v[3] = {t.m.f[a].x, t.m.f[a].y, t.m.f[a].z};
          ext += std::fabs(dot(v, nf));
        }
        const double o[3] = {t.offs.x - mean[0], t.offs.y - mean[1], t.offs.z - mean[2]};
        // Signed distance of the centre from the plane through the mean; ext is the object's reach
        // along the normal.
        const double s = dot(o, nf);
        l = s - ext < 0;
        r = s + ext >= 0;
        if (l && s - ext < planeLo) planeLo = s - ext;
        if (r && s + ext > planeHi) planeHi = s + ext;
      }
      if (l || !r) left[nl[k]++] = list[j];
      if (r || !l) right[nr[k]++] = list[j];
    }
  }
  float extent[4];
  for (int k = 0; k < 3; ++k) extent[k] = node->box[3 + k] - node->box[k];
  extent[3] = float(planeHi - planeLo);
  // The plane is examined first, so an axis replaces it only with a strictly better ratio.
  static const int order[4] = {3, 0, 1, 2};
  const int axis = chooseAxis(n, nl, nr, extent, order, 4);
  if (axis < 0) {
    delete[] scratch;
    leafProgress(depth);
    return false;
  }
  MBNode* kids = adoptChildren(this, mbPool, node, scratch, n, axis, nl, nr,
                               "#Out of memory in SolKDTree::KDNode::DivideMB 2\n",
                               "#Out of memory in SolKDTree::KDNode::DivideMB 3\n");
  if (!kids) return false;
  node->childrenMB = 1;
  node->axis = uint8_t(axis);
  // An axis of 3 marks a division by the plane, described by a point and a normal; split is then
  // not set.
  if (axis < 3) {
    node->split = float(mean[axis]);
  } else {
    node->planePoint = Vector(float(mean[0]), float(mean[1]), float(mean[2]));
    node->planeNormal = normal;
  }
  // A slanted plane cannot be expressed as a cut of the box, so both children inherit it whole and
  // narrow it to their own objects when they are divided.
  setChildBoxes(node, kids, kids + 1, axis < 3);
  return true;
}

}  // namespace SOLUtils
