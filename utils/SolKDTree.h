// SolKDTree: the spatial tree over objects known only by index (boxes, points or oriented
// boxes, supplied by a subclass through virtual accessors), its parallel division and its
// queries. Construction lives in SolKDTree.cpp, the queries in SolKDTreeQueries.cpp.
// Thread contract: build and clear on one thread while nothing queries; any number of threads
// may query a built tree at once (each with its own ray record, results and control).
#pragma once
#include <lumo/Box.h>
#include <lumo/ThreadManager.h>
#include <lumo/Transform.h>
#include <lumo/Vector.h>
#include <windows.h>
#include <atomic>
#include <cstdint>
#include "CriticalSection.h"
#include "SolBlockPool.h"

namespace SOLUtils {

class SolKDTree {
 public:
  enum : int32_t { kOrientedBoxes = 1, kPoints = 2, kBuilt = 4, kAborted = 8 };
  enum : int32_t { kDivideOutOfMemory = 2 };
  // Progress units of one complete build.
  static constexpr int kProgressTotal = 65536;

  // A ray segment; cone queries also use the three cone fields.
  struct Ray {
    float tmin, tmax;
    LumoUtils::Vector origin, dir;
    LumoUtils::Vector invDir;  // 1 / dir per component, clamped to [-1e18, 1e18]
    float coneBase, coneSlope;
    float tScale;  // 1 / |dir|^2

    // Fills every field from the segment (and the cone, for cone queries).
    void set(const LumoUtils::Vector& o, const LumoUtils::Vector& d, float t0, float t1,
             float base = 0.0f, float slope = 0.0f);
  };

  // One result of findNearest.
  struct PT {
    int32_t index;
    float d2;
  };

  // The filter that ray, cone and nearest queries consult.
  class TraverseControl {
   public:
    virtual ~TraverseControl() = default;
    virtual void enterLeaf() {}
    virtual bool skip(int index) { return (void)index, false; }
    // value: the hit kind (ray casts) or the squared distance from the ray (cone queries).
    virtual bool reject(int index, float t, float value) { return (void)index, (void)t, (void)value, false; }
  };

  // Leaves one object out, so that it can cast rays without hitting itself.
  class Skip : public TraverseControl {
   public:
    explicit Skip(int i = -1) : index(i) {}
    bool skip(int i) override { return i == index; }
    int32_t index;
  };

  struct MBNode;

  struct KDNode {
    float split = 0.0f;
    int32_t count = 0;
    void* items = nullptr;  // leaf: int32 indices; inner node: the first of two children
    float box[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
    uint8_t axis = kLeaf;  // 0-2 split on x, y, z; 3 plane split; 255 leaf
    uint8_t isMB = 0;
    uint8_t childrenMB = 0;
    uint8_t ownsItems = 1;

    static constexpr uint8_t kLeaf = 255;
    static constexpr uint8_t kPlane = 3;

    KDNode() = default;
    ~KDNode();
    KDNode(const KDNode&) = delete;
    KDNode& operator=(const KDNode&) = delete;

    bool isLeaf() const { return axis == kLeaf; }
    const int32_t* list() const { return static_cast<const int32_t*>(items); }
    int32_t* list() { return static_cast<int32_t*>(items); }
    // Child 0 or 1 of an inner node, whichever node type the children are.
    KDNode* child(int i) const;
    // Back to an empty leaf (frees an owned list).
    void reset();

    // Divide the node and everything below it over boxes, points or oriented boxes.
    void Divide(SolKDTree* tree, int depth);
    void DivideP(SolKDTree* tree, int depth);
    void DivideMB(SolKDTree* tree, int depth);

    // The nearest object that the segment hits, or -1; narrows ray.tmax and stores the kind.
    int intersectRay(const SolKDTree* tree, Ray& ray, TraverseControl* control, float time,
                     int* kind) const;
    // The accepted object nearest along the ray inside the cone, or -1; narrows ray.tmax.
    int findFirstInCone(const SolKDTree* tree, Ray& ray, TraverseControl* control) const;
  };

  struct MBNode : KDNode {
    LumoUtils::Vector planePoint{0.0f, 0.0f, 0.0f};
    LumoUtils::Vector planeNormal{0.0f, 0.0f, 0.0f};
    MBNode() { isMB = 1; }
  };

  using KDNodePool = SolBlockPool<KDNode>;
  using MBNodePool = SolBlockPool<MBNode>;

  // Divides one child of a parallel node on a pool thread.
  // Thread contract: made and destroyed by the waiting parent; run on one pool thread.
  class MTDivide : public LumoUtils::ThreadProcedure {
   public:
    MTDivide(KDNode* n, SolKDTree* t, int d);
    ~MTDivide() override;
    void run(int64_t param) override;
    const char* getName() override { return "SolKDTree::MTDivide"; }
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;

    KDNode* node;
    SolKDTree* tree;
    int depth;
    std::atomic<int32_t> busy{1};
    HANDLE done;  // manual reset
  };

  SolKDTree();
  virtual ~SolKDTree();
  SolKDTree(const SolKDTree&) = delete;
  SolKDTree& operator=(const SolKDTree&) = delete;

  // Object accessors (a subclass overrides getBox or getPoint, and what else its queries need).
  virtual void getBox(int index, LumoUtils::Box& box) const;
  virtual LumoUtils::Vector getPoint(int index) const;
  // The base: pointDistance2 of getPoint(index). A point tree whose subclass keeps it answers
  // findNearest from the points it copied at build; an override is asked for every candidate.
  virtual float dist2(int index, const LumoUtils::Vector& p) const;
  virtual void getTransform(int index, LumoUtils::Transform& tm) const;
  // Non-zero hit kind when the object is hit inside [tmin, tmax]; narrows ray.tmax to the hit.
  virtual int intersect(int index, Ray& ray, float time) const;
  virtual LumoUtils::Vector getNormal(int index, const Ray& ray) const;
  // Called with the units done so far (65536 in all); true asks the build to abort.
  virtual bool progress(int unitsDone);
  virtual bool getTriangle(int index, LumoUtils::Vector& a, LumoUtils::Vector& b,
                           LumoUtils::Vector& c) const;

  // Builds over objects 0..count-1: oriented boxes, else points, else boxes. False when memory
  // failed (the tree is then empty); an aborted build returns true with kAborted set.
  bool build(int count, bool orientedBoxes, bool multiThreaded, bool points);
  void clear();

  // Squared distance between two points, as the base dist2 computes it.
  static float pointDistance2(const LumoUtils::Vector& q, const LumoUtils::Vector& p) {
    const float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
    return dx * dx + dy * dy + dz * dz;
  }

  // The parallel depth for a thread count: -1 for one thread, then one more per halving
  // down to 3 or less (2-3: 0, 4-7: 1, 8-15: 2, 16-31: 3).
  static int parallelDepthFor(int threads);

  // Counts progress; true when the build is aborted.
  bool addProgress(int units);
  bool isAborted() const { return (flags.load() & kAborted) != 0; }
  // A division ran out of memory: logs the line and stops every division.
  void failDivision(const char* line);

  // Queries.
  const KDNode* findLeaf(const LumoUtils::Vector& p) const;
  bool isInside(const LumoUtils::Vector& p, float time) const;
  int findNearest(const LumoUtils::Vector& p, PT* results, int k, float maxDist,
                  TraverseControl* control) const;

  std::atomic<int32_t> flags{0};
  MBNode root;
  SpinCriticalSection lock;
  KDNodePool kdPool;
  MBNodePool mbPool;
  int32_t* ownedList = nullptr;
  std::atomic<int32_t> divideFlags{0};
  int32_t progressDone = 0;
  int32_t parallelDepth = -1;
  void* objects = nullptr;
  // Built point tree with the base dist2: the points in the order of ownedList, so that a leaf's
  // points lie together at the offset of its index slice; null otherwise.
  LumoUtils::Vector* leafPoints = nullptr;

 private:
  friend struct KDNode;
  friend class MTDivide;
  // Divides node (of the tree's kind) and its subtree; used by the divisions and the jobs.
  void divideSubtree(KDNode* node, int depth);
  // Divides the two children of a node: as jobs at parallel depths, else on this thread.
  void divideChildren(KDNode* node, int depth);
  // The root's wait for one job: in 50 ms slices, asking the progress callback in between.
  void waitAtRoot(MTDivide* job, MTDivide* other);
  void setAbortedFromProgress(bool abort);
  // One level of division; true when the node gained two children.
  bool splitBoxes(KDNode* node, int depth);
  bool splitPoints(KDNode* node, int depth);
  bool splitOriented(MBNode* node, int depth);
  // Progress for a leaf made at depth (units for depths up to 8).
  void leafProgress(int depth);
  // Keeps the gathered points in leaf order for findNearest when dist2 is the base's.
  void keepLeafPoints(const LumoUtils::Vector* pts, int count);
};

}  // namespace SOLUtils
