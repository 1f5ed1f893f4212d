// Count multiplication: new particles among each gathered particle's nearest neighbours, made
// on the shader's jobs into local arrays and gathered behind the gathered particles in job order.
#include <atomic>
#include <climits>
#include <cmath>
#include <new>

#include "Log.h"
#include "ParticleRandom.h"
#include "ParticleShaderCommon.h"
#include "ParticleTree.h"

using LumoUtils::Vector;
using SOLUtils::Job;
using SOLUtils::SolArray;
using SOLUtils::SolKDTree;

namespace {

// The pass block every job reads through the job set's user data.
struct MultCountPass {
  // All pointers lead to multiplyCount's own arguments and tree. The jobs only read the arrays
  // until job 0 resizes them, after which each writes its own stretch.
  const float* cntmul;
  SolArray<Vector, int64_t>* positions;
  SolArray<Vector, int64_t>* velocities;
  SolArray<float, int64_t>* sizes;
  SolArray<float, int64_t>* ages;
  SolArray<int64_t, int64_t>* ids;
  const ParticleTree* tree;
  // Starts at the gathered count, then each job adds its own in turn; the value before its
  // addition is that job's offset.
  std::atomic<int64_t> total{0};
  std::atomic<int> addFailed{0};
  std::atomic<int> turnMissed{0};  // a job left its turn unused: the offsets are not whole
};

// The new particles of one job.
struct MultCountLocals {
  // Parallel arrays: an attribute is filled for every new particle or for none.
  SolArray<Vector, int> positions;
  SolArray<Vector, int> velocities;
  SolArray<float, int> sizes;
  SolArray<float, int> ages;
  bool failed = false;

  template <class A, class T>
  void add(A& array, const T& value) {
    // After one failure later adds do nothing, so the lengths stop changing.
    if (!failed && !array.appendItem(value)) failed = true;
  }
};

template <class A>
bool reserve(A& array, int n) {
  return array.grow(n, true);
}

template <class To, class From>
void copyTo(To& to, int64_t offset, const From& from) {
  // The target must already be large enough. Jobs write separate stretches, so they can copy at
  // the same time.
  for (int i = 0; i < from.count; ++i) to.items[offset + i] = from.items[i];
}

}  // namespace

// Grows the caller's arrays in place and returns the new particle count. On failure it returns 0
// with positions emptied, while the other arrays may still hold items.
int ParticleShaderCommon::multiplyCount(float cntmul, SolArray<Vector, int64_t>& positions,
                                        SolArray<Vector, int64_t>& velocities,
                                        SolArray<float, int64_t>& sizes,
                                        SolArray<float, int64_t>& ages,
                                        SolArray<int64_t, int64_t>& ids,
                                        LumoUtils::ProgressCallback* progress) {
  // The tree reads the positions through this pointer, so it can be queried only until the array
  // is resized; the jobs finish their searches before that.
  ParticleTree tree(positions.items);
  if (positions.count > INT_MAX || !tree.build(int(positions.count), false, true, true)) {
    outOfMemory.store(1);
    logMessage("[ERROR] ParticleShaderCommon::multiplyCount out of memory\n");
    positions.clearAndFree();
    return 0;
  }
  MultCountPass pass;
  pass.cntmul = &cntmul;
  pass.positions = &positions;
  pass.velocities = &velocities;
  pass.sizes = &sizes;
  pass.ages = &ages;
  pass.ids = &ids;
  pass.tree = &tree;

  initThreads(-1);
  splitRange(positions.count);
  userData = &pass;
  auto* holder = new (std::nothrow)
      SOLUtils::TMTJobProcHolder<ParticleShaderCommon>(this, &ParticleShaderCommon::multCountMT);
  setJobProc(holder);
  if (holder)
    runJobProc(progress);
  else
    outOfMemory.store(1);
  // The pass lives on this stack frame, so the pointer must not outlast the call.
  userData = nullptr;

  if (outOfMemory.load()) positions.clearAndFree();
  return positions.count > INT_MAX ? 0 : int(positions.count);
}

void ParticleShaderCommon::multCountMT(ParticleShaderCommon* shader, Job* job) {
  MultCountPass& pass = *static_cast<MultCountPass*>(shader->userData);
  if (shader->jobBarrier()) return;
  // The new particles wanted for each gathered one, split into a sure part and a chance: cntmul
  // 3.25 gives 2 and 0.25, so a particle gets 2 new ones, or 3 when its random value is below
  // 0.25.
  const double a = double(*pass.cntmul) - 1.0;
  const double whole = std::floor(a);
  const double fraction = a - whole;
  const SolArray<Vector, int64_t>& positions = *pass.positions;
  // Taken now because positions refers to the shared array, whose count changes at the resize.
  const int64_t gathered = positions.count;
  // Attributes go along only when gathered for every particle.
  const bool withVelocities = pass.velocities->count > 0 && pass.velocities->count == gathered;
  const bool withSizes = pass.sizes->count > 0 && pass.sizes->count == gathered;
  const bool withAges = pass.ages->count > 0 && pass.ages->count == gathered;
  const Vector* vel = pass.velocities->items;
  const float* size = pass.sizes->items;
  const float* age = pass.ages->items;
  const int k = shader->cntmulIncNbrs;
  const bool ball = shader->cntmulIncMeth != 0;

  MultCountLocals local;
  SolArray<SolKDTree::PT, int> neighbours;
  // The expected number plus 100 spare: 1000 particles at 2.25 reserve 2350. The random extra may
  // exceed that, and the appends then have to grow the array.
  const double capacity = double(job->end - job->start) * a + 100.0;
  if (!(capacity <= double(INT_MAX)) || !reserve(local.positions, int(capacity)) ||
      (withVelocities && !reserve(local.velocities, int(capacity))) ||
      (withSizes && !reserve(local.sizes, int(capacity))) ||
      (withAges && !reserve(local.ages, int(capacity))) ||
      (k > 0 && !neighbours.setSize(k, nullptr, true)))
    local.failed = true;

  for (int64_t e = job->start; !local.failed && e < job->end; ++e) {
    shader->progressCounter.fetch_add(1, std::memory_order_relaxed);
    if (e % 4096 == 0 && shader->isAborted()) break;
    const Vector& p = positions.items[e];
    const int found = k > 0 ? pass.tree->findNearest(p, neighbours.items, k, 1e17f, nullptr) : 0;
    // The tree contains the particle itself, so a single result offers no neighbour to spread
    // towards.
    if (found < 2) continue;
    const SolKDTree::PT* nb = neighbours.items;
    // Seeding from the id makes the new particles independent of how the range was split among the
    // jobs; the index takes over when ids are too few.
    uint32_t seed = idHash(e < pass.ids->count ? uint32_t(pass.ids->items[e]) : uint32_t(e));
    const int64_t m = int64_t(whole) + (fraction > unitValue(seed) ? 1 : 0);
    for (int64_t n = 0; n < m && !local.failed; ++n) {
      Vector q = p, v(0.0f, 0.0f, 0.0f);
      float s = 0.0f, g = 0.0f;
      if (ball) {
        float t = 0.0f;
        // Searches for the largest squared distance, without relying on the order of the results.
        for (int j = 0; j < found; ++j) t = nb[j].d2 > t ? nb[j].d2 : t;
        const float r = std::sqrt(t);
        double x, y, z;
        // Draws points in the cube until one falls inside the unit ball, which spreads them
        // evenly; it is then scaled to the farthest neighbour's distance.
        do {
          seed = lcg(seed);
          x = 2.0 * unitValue(seed) - 1.0;
          seed = lcg(seed);
          y = 2.0 * unitValue(seed) - 1.0;
          seed = lcg(seed);
          z = 2.0 * unitValue(seed) - 1.0;
        } while (x * x + y * y + z * z > 1.0);
        q = Vector(p.x + r * float(x), p.y + r * float(y), p.z + r * float(z));
        double w = 0.0, vx = 0.0, vy = 0.0, vz = 0.0, ss = 0.0, gg = 0.0;
        for (int j = 0; j < found; ++j) {
          // Near neighbours count more and the farthest not at all: squared distances 0, 1 and 4
          // give weights 4, 3 and 0.
          const double wj = double(t) - double(nb[j].d2);
          const int i = nb[j].index;
          w += wj;
          if (withVelocities) {
            vx += wj * vel[i].x;
            vy += wj * vel[i].y;
            vz += wj * vel[i].z;
          }
          if (withSizes) ss += wj * size[i];
          if (withAges) gg += wj * age[i];
        }
        if (w > 0.0) {
          v = Vector(float(vx / w), float(vy / w), float(vz / w));
          s = float(ss / w);
          g = float(gg / w);
        } else {  // every neighbour at the particle: its own attributes
          if (withVelocities) v = vel[e];
          if (withSizes) s = size[e];
          if (withAges) g = age[e];
        }
      } else {
        // A random weighted mean of the neighbours' positions, which lies among them. If every
        // weight is 0, the new particle stays at p.
        double w = 0.0, x = 0.0, y = 0.0, z = 0.0;
        for (int j = 0; j < found; ++j) {
          seed = lcg(seed);
          const double r = unitValue(seed);
          const Vector& pj = positions.items[nb[j].index];
          w += r;
          x += r * pj.x;
          y += r * pj.y;
          z += r * pj.z;
        }
        if (w > 0.0) q = Vector(float(x / w), float(y / w), float(z / w));
        seed = lcg(seed);
        // All attributes come from one randomly chosen neighbour, so they belong together. The
        // division drops the low 16 bits of the seed, the least random ones in a generator of this
        // kind.
        const int lender = nb[(seed / 65536u) % uint32_t(found)].index;
        if (withVelocities) v = vel[lender];
        if (withSizes) s = size[lender];
        if (withAges) g = age[lender];
      }
      local.add(local.positions, q);
      if (withVelocities) local.add(local.velocities, v);
      if (withSizes) local.add(local.sizes, s);
      if (withAges) local.add(local.ages, g);
    }
  }
  if (local.failed) {
    shader->outOfMemory.store(1);
    pass.addFailed.store(1);
  }

  // Gather: the running total, the offsets in job order, job 0's resize, the copies.
  if (shader->jobBarrier()) return;
  if (job->index == 0) {
    if (pass.addFailed.load())
      logMessage("ParticleShaderCommon::multCountMT out of memory during add\n");
    // Set by job 0 between two barriers, so every job finds the gathered count in place before
    // taking its turn.
    pass.total.store(gathered);
  }
  if (shader->jobBarrier()) return;
  int64_t offset = 0;
  // With 100 gathered and jobs adding 30 and 20, the offsets are 100 and 130 and the total becomes
  // 150.
  if (job->waitTurn() == 0) {
    offset = pass.total.load();
    pass.total.store(offset + local.positions.count);
    job->passTurn();
  } else {
    pass.turnMissed.store(1);
  }
  // The total is complete only once every job has had its turn.
  if (shader->jobBarrier()) return;
  // Job 0 alone resizes while the others wait at the next barrier. A missed turn leaves the total
  // short, so nothing is resized then.
  if (job->index == 0 && !shader->outOfMemory.load() && !pass.turnMissed.load()) {
    const int64_t total = pass.total.load();
    // The total is held to the int range because multiplyCount returns the count as an int.
    bool ok = total <= INT_MAX && pass.positions->setSize(total, nullptr, true);
    if (ok && withVelocities) ok = pass.velocities->setSize(total, nullptr, true);
    if (ok && withSizes) ok = pass.sizes->setSize(total, nullptr, true);
    if (ok && withAges) ok = pass.ages->setSize(total, nullptr, true);
    if (!ok) {
      shader->outOfMemory.store(1);
      logMessage("ParticleShaderCommon::multCountMT out of memory during gather\n");
    }
  }
  // The arrays may have grown: an abort from here on still fills them.
  shader->jobBarrier();
  // Without a successful resize the offsets would point past the end of the arrays.
  if (shader->outOfMemory.load() || pass.turnMissed.load()) return;
  copyTo(*pass.positions, offset, local.positions);
  if (withVelocities) copyTo(*pass.velocities, offset, local.velocities);
  if (withSizes) copyTo(*pass.sizes, offset, local.sizes);
  if (withAges) copyTo(*pass.ages, offset, local.ages);
}
