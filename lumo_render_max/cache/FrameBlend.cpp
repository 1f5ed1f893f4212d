// The blending driver: mode split, velocity check, scale test and alignment (refusing
// transforms and offsets that cannot give a sane grid), the channel set, particle and liquid
// steps, the grid pass of the chosen method, the header values and the registration.
#include "cache/FrameBlend.h"

#include <cmath>
#include <cstring>

#include "Log.h"
#include "SolAlloc.h"
#include "cache/BlendCells.h"
#include "cache/FrameDataArray.h"
#include "cache/MTCalcBlendSource.h"
#include "cache/MTInterpPreciseTracing.h"
#include "cache/MTInterpUsingVelocity.h"
#include "cache/MTLinInterpCache.h"
#include "cache/ParticleBlending.h"
#include "cache/ParticlesToGrid.h"
#include "cache/SolvaneFrameData.h"

namespace {

constexpr int kCodeOk = 6;
constexpr int kCodeFailed = 2;
constexpr int kCodeNoVelocity = 5;

// Offsets beyond this many cells, or a union grid far bigger than both frames, come from
// damaged or unrelated files rather than from a grid that moved between two frames.
constexpr double kMaxOffset = 1 << 30;
// This is 16,777,216 cells, a cube of 256 per side.
constexpr int64_t kMinUnionCellLimit = int64_t(1) << 24;

// Shape of the union grid and the way back to each frame: union cell u is cell u + offsetA of A
// and cell u + offsetB of B. Both offsets are zero or negative, and a sum outside a frame's
// resolution means that the frame does not cover that cell.
struct Alignment {
  int32_t resolution[3];
  int32_t offsetA[3];
  int32_t offsetB[3];
};

// Each refusal has its own value because blendFrames reports a different message for each.
enum AlignResult { Aligned, DifferentScale, BadTransform, TooFarApart };

// The first factor is widened so that the product is formed in 64 bits; 2048 cells per side
// already give 2^33.
int64_t cellCount(const int32_t res[3]) {
  return int64_t(res[0]) * res[1] * res[2];
}

bool allFinite(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The 3x3 part of a transform (axis vectors as columns) in double precision.
void axesOf(const float t[12], double m[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = t[3 * c + r];
}

// False for a singular or non-finite matrix.
bool invert(const double m[3][3], double inv[3][3]) {
  // The cofactors of the first row serve twice: for the determinant and, scaled by 1 / det, as the
  // first column of the inverse.
  const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  // Only an exact zero is refused here. A determinant so small that its reciprocal overflows is
  // caught by the check of the finished inverse below.
  if (!std::isfinite(det) || det == 0.0) return false;
  const double s = 1.0 / det;
  inv[0][0] = c00 * s;
  inv[1][0] = c01 * s;
  inv[2][0] = c02 * s;
  inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * s;
  inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * s;
  inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * s;
  inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * s;
  inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * s;
  inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * s;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (!std::isfinite(inv[r][c])) return false;
  return true;
}

// Builds the union grid in steps: validate, invert both transforms, compare scales, find A's
// origin in B's grid, then size the result. The transforms map world to grid, with the translation
// in elements 9 to 11. The contents of out are complete only when Aligned is returned, as a later
// axis or the size limit can still refuse after some fields are written.
AlignResult align(const SolvaneFrameData& A, const SolvaneFrameData& B, Alignment& out) {
  if (!allFinite(A.transform, 12) || !allFinite(B.transform, 12)) return BadTransform;
  for (int i = 0; i < 3; ++i)
    if (A.resolution[i] < 0 || B.resolution[i] < 0) return BadTransform;
  double ma[3][3], mb[3][3], ia[3][3];
  axesOf(A.transform, ma);
  axesOf(B.transform, mb);
  if (!invert(ma, ia)) return BadTransform;
  double mbInv[3][3];
  if (!invert(mb, mbInv)) return BadTransform;

  // Scale test: A's axes undone after B's must leave (1, 1, 1) where it is.
  double len2 = 0.0;
  // v is row r of inverse(A) * B applied to (1, 1, 1). If B's axes are 1.01 times A's, each v is
  // 1.01 and the distance is about 0.017, above the 0.001 allowed, so the scales count as
  // different.
  for (int r = 0; r < 3; ++r) {
    double v = 0.0;
    for (int c = 0; c < 3; ++c) v += ia[r][0] * mb[0][c] + ia[r][1] * mb[1][c] + ia[r][2] * mb[2][c];
    len2 += (v - 1.0) * (v - 1.0);
  }
  // Finite inputs can still overflow in the products, and a NaN would pass the comparison below as
  // if the scales matched.
  if (!std::isfinite(len2)) return BadTransform;
  if (std::sqrt(len2) > 0.001) return DifferentScale;

  // A's cell origin in B's grid: A's inverse applied to 0, then B's transform.
  double world[3];
  // Solves A * world + translation = 0, which gives the world position of A's grid origin.
  for (int r = 0; r < 3; ++r)
    world[r] = -(ia[r][0] * A.transform[9] + ia[r][1] * A.transform[10] + ia[r][2] * A.transform[11]);
  int64_t o[3];
  for (int r = 0; r < 3; ++r) {
    const double v = mb[r][0] * world[0] + mb[r][1] * world[1] + mb[r][2] * world[2] + B.transform[9 + r];
    // Rounds to the nearest whole cell, halves upward (2.5 becomes 3, -2.5 becomes -2), since
    // frames are combined cell by cell and a fractional shift cannot be expressed by the offsets.
    const double rounded = std::floor(v + 0.5);
    // The limit is tested before the conversion to an integer, and it also guarantees that the
    // negated offset below fits 32 bits.
    if (!std::isfinite(rounded) || std::fabs(rounded) > kMaxOffset) return BadTransform;
    o[r] = int64_t(rounded);
  }

  // In B's cells, A spans [o, o + A's size) and B spans [0, B's size); the union runs from the
  // lower start to the higher end. With o = 3, A 10 wide and B 8 wide, it runs from 0 to 13, so
  // resolution is 13, offsetA is -3 and offsetB is 0. Union cell 5 is then A's cell 2 and B's cell
  // 5.
  for (int r = 0; r < 3; ++r) {
    const int64_t low = o[r] < 0 ? o[r] : 0;
    const int64_t high = o[r] + A.resolution[r] > B.resolution[r] ? o[r] + A.resolution[r]
                                                                    : B.resolution[r];
    const int64_t n = high - low;
    if (n > INT32_MAX) return TooFarApart;
    out.resolution[r] = int32_t(n);
    // At most one of the two offsets is nonzero on an axis: the frame that starts lower shares its
    // first cell with the union.
    out.offsetA[r] = o[r] > 0 ? int32_t(-o[r]) : 0;
    out.offsetB[r] = o[r] <= 0 ? int32_t(o[r]) : 0;
  }
  // At most twice each axis of the larger frame, or a small grid whatever the frames are.
  const int64_t larger = cellCount(A.resolution) > cellCount(B.resolution) ? cellCount(A.resolution)
                                                                           : cellCount(B.resolution);
  // The two branches meet at 2^21 cells, where eight times the frame is exactly 2^24. A larger
  // frame of 100 cells per side gets the fixed 16,777,216 cells; one of 200 per side (8,000,000)
  // gets 64,000,000.
  const int64_t limit = larger > kMinUnionCellLimit / 8 ? larger * 8 : kMinUnionCellLimit;
  // Computed in double because three 32-bit sizes can multiply to more than 64 bits hold.
  const double unionCells = double(out.resolution[0]) * out.resolution[1] * out.resolution[2];
  if (unionCells > double(limit)) return TooFarApart;
  return Aligned;
}

// Replaces code and message alike, so an earlier warning such as the no-velocity code does not
// survive a failure.
void fail(FrameLoadResult& r, const char* message) {
  r.code = kCodeFailed;
  r.message = message;
}

// Particle systems of C from A's and B's: method 0 by particle ID, method 1 by selection.
void blendParticleSystems(FrameLoadResult& particles, int method, SolvaneFrameData* A,
                          SolvaneFrameData* B, SolvaneFrameData* C, float w,
                          const int32_t offsetA[3], const int32_t offsetB[3]) {
  particles.code = kCodeOk;
  particles.message = "";
  if (method == 0)
    blendParticlesById(&particles, A, B, C, w, offsetA, offsetB);
  else
    blendParticlesBySelection(&particles, A, B, C, w);
}

bool hasLiquidParticles(SolvaneFrameData* C) {
  // The index is negative when C has no system of that name, hence the test before items is
  // touched.
  const int i = C->partSysIndexByName("Liquid");
  return i >= 0 && C->particleSystems.items[i].count > 0;
}

// Forward differences of A's channel on A's grid, 0 at the last cell of an axis: one pass over
// A's cells, dense cells read straight.
// Thread contract: jobs write disjoint cells of the gradient; the channel is only read.
class GradientPass : public SOLUtils::SolParallel {
 public:
  explicit GradientPass(const int32_t res[3]) : res{res[0], res[1], res[2]} {}
  const char* getName() override { return "MTBlendGradient"; }
  void doParallelJob(SOLUtils::Job* job) override {
    const int64_t nx = res[0], ny = res[1], nz = res[2];
    const int64_t cells = nx * ny * nz;
    // Null for a missing, sparse or short holder; the loop then fetches each value through
    // blendcells::read instead of indexing the array.
    const float* dense = h && !h->isSparse() && h->values.count >= cells ? h->values.items : nullptr;
    blendcells::forEachCell(job->start, job->end, res, [&](int64_t i, int64_t x, int64_t y, int64_t z) {
      float* out = g + 3 * i;
      if (dense) {
        const float v = dense[i];
        // Cells are stored x first, then y, then z, so the next cell along each axis lies 1, nx
        // and nx * ny further on. The bound test comes before the read: at the last x, index i + 1
        // would be the start of the next row.
        out[0] = x + 1 < nx ? dense[i + 1] - v : 0.0f;
        out[1] = y + 1 < ny ? dense[i + nx] - v : 0.0f;
        out[2] = z + 1 < nz ? dense[i + nx * ny] - v : 0.0f;
        return;
      }
      const float v = blendcells::read(h, i);
      out[0] = x + 1 < nx ? blendcells::read(h, i + 1) - v : 0.0f;
      out[1] = y + 1 < ny ? blendcells::read(h, i + nx) - v : 0.0f;
      out[2] = z + 1 < nz ? blendcells::read(h, i + nx * ny) - v : 0.0f;
    });
  }
  // The job reads h and g, so both must be set before the pass starts. The gradient needs room for
  // three floats per cell of the resolution given to the constructor.
  bool run(const FloatGridHolder* holder, float* gradient) {
    h = holder;
    g = gradient;
    return blendcells::runPass(*this, int64_t(res[0]) * res[1] * res[2], -1);
  }

 private:
  int32_t res[3];
  const FloatGridHolder* h = nullptr;
  float* g = nullptr;
};

// The source positions of every channel that needs them, then the interpolation. One gradient
// array and one set of jobs per pass kind serve all channels.
bool runVelocityMethod(FrameLoadResult& r, SolvaneFrameData* A, SolvaneFrameData* B,
                       SolvaneFrameData* C, float w, const Alignment& al, uint32_t set,
                       bool rebuild, float** buffers) {
  const int64_t cellsC = cellCount(C->resolution);
  const int64_t cellsA = cellCount(A->resolution);
  float* gradient = nullptr;
  GradientPass gradientPass(A->resolution);
  // Channel 0 and the null gradient are placeholders; the loop sets both before each run.
  MTCalcBlendSource source(0, al.offsetA, al.offsetB, A, B, nullptr, buffers, C->resolution);
  bool ok = true;
  for (int c = 0; c < kBlendBufferCount && ok; ++c) {
    // A buffer that is not null counts as finished source positions from an earlier blend and is
    // used as it stands, unless a rebuild was asked for.
    if (!((set >> c) & 1) || (!rebuild && buffers[c])) continue;
    delete[] buffers[c];
    buffers[c] = nullptr;
    // Three floats per cell of C for the source positions. The gradient is sized by A's grid and
    // allocated only when the first channel needs work, so a blend that reuses all its buffers
    // never pays for it.
    if (!SOLUtils::newArray(buffers[c], uint64_t(cellsC) * 3) ||
        (!gradient && !SOLUtils::newArray(gradient, uint64_t(cellsA) * 3))) {
      delete[] buffers[c];
      buffers[c] = nullptr;
      fail(r, "Out of memory during frame blending - could not allocate velocity blend buffers");
      ok = false;
      break;
    }
    source.channel = c;
    source.gradient = gradient;
    // The eight-cell search takes the differences from the channel itself: the array stays
    // allocated, as the method has it, but is not filled.
    const bool needsGradient = !source.searchesEightAtATime();
    if ((needsGradient && !gradientPass.run(blendcells::holderOf(A->channels[c]), gradient)) ||
        !source.run()) {
      // A partly written buffer must not stay behind, because the next blend would take any
      // non-null pointer as complete. Buffers finished for earlier channels are kept.
      delete[] buffers[c];
      buffers[c] = nullptr;
      fail(r, "Frame Blending - the MTCalcBlendSource pass could not run");
      ok = false;
    }
  }
  delete[] gradient;
  if (!ok) return false;
  // Runs only after every channel of the set has its positions, whether made above or kept from
  // before.
  MTInterpUsingVelocity interp(al.offsetA, A, buffers, C, set, w);
  if (!interp.run()) {
    fail(r, "Frame Blending - the MTInterpUsingVelocity pass could not run");
    return false;
  }
  return true;
}

// Empty bounds are recognised by exact comparison with the starting values, minima at 1e20 and
// maxima at -1e20; blendHeader writes the same literals, so a blended frame is recognised in turn.
bool particleBoundsEmpty(const float b[6]) {
  return b[0] == 1e20f && b[1] == 1e20f && b[2] == 1e20f && b[3] == -1e20f && b[4] == -1e20f &&
         b[5] == -1e20f;
}

int32_t blendedFrameNumber(int32_t a, int32_t b, float wA, float wB) {
  // Truncation goes toward zero: frames 10 and 11 at equal weights give 10.5 and so 10, while -10
  // and -11 give -10.
  const double v = std::trunc(double(wA) * a + double(wB) * b);
  // Converting a double outside the int32 range is undefined, so the value is clamped first. The
  // negated comparison sends a NaN here as well.
  if (!(v >= double(INT32_MIN))) return INT32_MIN;
  if (v > double(INT32_MAX)) return INT32_MAX;
  return int32_t(v);
}

void blendHeader(SolvaneFrameData* A, SolvaneFrameData* B, SolvaneFrameData* C, float w) {
  const float wA = 1.0f - w, wB = w;
  C->frameNumber = blendedFrameNumber(A->frameNumber, B->frameNumber, wA, wB);
  C->writeMode = A->writeMode;
  C->timeScale = w * A->timeScale;
  C->channelMask = A->channelMask & B->channelMask;
  for (size_t at : {SimRecord::TimeAt, SimRecord::SecondValueAt, SimRecord::BlendValueAt})
    C->simRecord.set<double>(at, wA * A->simRecord.get<double>(at) + wB * B->simRecord.get<double>(at));
  // The order is a discrete value, so it is taken from A rather than averaged.
  C->simRecord.set<int32_t>(SimRecord::OrderAt, A->simRecord.get<int32_t>(SimRecord::OrderAt));
  const int32_t both = A->flags & B->flags, either = A->flags | B->flags;
  // These three flags are cleared in C and derived again from the sources: header-only is set if
  // either frame has it, the mask sign and complete flags only if both do. C's other flags are
  // kept.
  const int32_t kept = ~(FrameFlagMaskSign | FrameFlagHeaderOnly | FrameFlagComplete);
  C->flags = (C->flags & kept) | (both & FrameFlagMaskSign) | (either & FrameFlagHeaderOnly) |
             (both & FrameFlagComplete);
  // Mixing the 1e20 markers with real bounds would give a huge false box (about 5e19 at w = 0.5),
  // so if either side is empty the result is empty too.
  if (particleBoundsEmpty(A->particleBounds) || particleBoundsEmpty(B->particleBounds)) {
    for (int i = 0; i < 3; ++i) {
      C->particleBounds[i] = 1e20f;
      C->particleBounds[3 + i] = -1e20f;
    }
  } else {
    for (int i = 0; i < 6; ++i)
      C->particleBounds[i] = wA * A->particleBounds[i] + wB * B->particleBounds[i];
  }
  C->description = A->description.length() > 0 ? A->description : B->description;
  C->path.format("blend %.2f of %s + %s", double(w), A->path.text(), B->path.text());
  // Each time is halved before the addition so that the sum of two large values cannot overflow.
  C->fileTime = A->fileTime / 2 + B->fileTime / 2;
}

}  // namespace

FrameLoadResult* blendFrames(FrameLoadResult* out, SolvaneFrameData* A, SolvaneFrameData* B,
                             SolvaneFrameData* C, float w, int mode, bool rebuild,
                             float** buffers) {
  FrameLoadResult& r = *out;
  r.code = kCodeOk;
  r.message = "";
  if (!A || !B || !C) {
    fail(r, "Frame blending needs two frames and a frame to fill");
    return out;
  }
  // Written as a negated range test so that a NaN weight is refused too.
  if (!(w >= 0.0f && w <= 1.0f)) {
    fail(r, "Blending frames with an invalid weight");
    return out;
  }
  // Mode 0x0101, for example, means the velocity method for the grid and particle blending by
  // selection. A particle method other than 0 or 1 skips the particle step.
  int method = mode & 0xFF;
  const int particleMethod = mode >> 8;

  if (method == FrameBlendVelocity || method == FrameBlendPreciseTracing) {
    // Only A's velocity is required. getChannel stands to the left of && so that it is called for
    // all three components even after one was found missing.
    bool velocity = true;
    for (int c = GridChannelVelocityX; c <= GridChannelVelocityZ; ++c)
      velocity = A->getChannel(c).isPresent() && velocity;
    if (!velocity) {
      logMessage("Frame Blending - could not expand the Grid Velocity channel, falling back to Interpolation!\n");
      // This is a warning and not a failure: the blend goes on with the linear method, and
      // blendBuffersReusable later uses the code to tell that no source positions were made.
      r.code = kCodeNoVelocity;
      method = FrameBlendLinear;
    } else if (method == FrameBlendPreciseTracing) {
      // Unlike missing velocity, missing origin channels (15 to 17) do not change the method; they
      // are only logged.
      bool origin = true;
      for (int c = 15; c <= 17; ++c) origin = A->getChannel(c).isPresent() && origin;
      if (!origin)
        logMessage("Frame Blending - could not expand the Grid Advection Origin channel, blend quality may suffer!\n");
    }
  }

  Alignment al;
  // Alignment is settled before C is touched, so a refused pair leaves C as it came in.
  switch (align(*A, *B, al)) {
    case DifferentScale:
      fail(r, "Blending frames with different scale");
      return out;
    case BadTransform:
      fail(r, "Blending frames with an invalid transform or grid offset");
      return out;
    case TooFarApart:
      fail(r, "Blending frames whose grids lie too far apart");
      return out;
    case Aligned:
      break;
  }
  std::memcpy(C->resolution, al.resolution, sizeof al.resolution);
  std::memcpy(C->transform, A->transform, 9 * sizeof(float));
  // C keeps A's axes, and only the origin moves. With offsetA = -3, A's cell 0 becomes C's cell 3,
  // so the translation grows by 3.
  for (int i = 0; i < 3; ++i) C->transform[9 + i] = A->transform[9 + i] - float(al.offsetA[i]);
  // Must precede the channel loop below, which takes any channel already present in C as filled by
  // the liquid step.
  C->releaseChannels();

  // Bit c stands for channel c. A channel enters only if both frames store it, and for methods
  // above precise tracing the set stays empty while particles and header values are still made.
  uint32_t set = 0;
  if (method <= FrameBlendPreciseTracing)
    for (int c = 0; c < kBlendBufferCount; ++c)
      if (A->hasStoredChannel(c) && B->hasStoredChannel(c)) set |= 1u << c;

  if (particleMethod == 0 || particleMethod == 1) {
    C->particleSystems.clearAndFree();
    FrameLoadResult particles;
    blendParticleSystems(particles, particleMethod, A, B, C, w, al.offsetA, al.offsetB);
    // Only a plain success is overwritten, so the no-velocity code 5 outlasts whatever the
    // particle step reports.
    if (r.code == kCodeOk) r.code = particles.code;
    r.message += "\n";
    r.message += particles.message;
  }

  // Needs channel 1 in the set and runs after particle blending, since it works from the liquid
  // particles just placed in C. The channels it fills leave the set, which keeps the grid pass
  // from overwriting them.
  if ((set & 2u) && hasLiquidParticles(C)) {
    const ParticlesToGrid::Result liquid = ParticlesToGrid::liquidToGrid(*C, set);
    if (liquid.code == kCodeFailed) {
      fail(r, liquid.message);
      return out;
    }
    set &= ~liquid.filledChannels;
  }

  // Narrows the set to the channels the grid pass will really write: one already present in C is
  // done, and one that either source cannot deliver is dropped although it was listed as stored.
  // The rest are allocated here, so the passes find their destinations ready.
  for (int c = 0; c < kBlendBufferCount; ++c) {
    if (!((set >> c) & 1)) continue;
    if (C->channels[c].isPresent()) {
      set &= ~(1u << c);
      continue;
    }
    if (!A->getChannel(c).isPresent() || !B->getChannel(c).isPresent()) {
      set &= ~(1u << c);
      continue;
    }
    // The linear and velocity passes write every cell of their channels; precise tracing may not.
    if (!C->channels[c].allocate(C->resolution, method == FrameBlendPreciseTracing)) {
      C->channels[c].release();
      r.code = kCodeFailed;
      r.message.format("Out of memory during frame blending - could not allocate grid channel %d", c);
      return out;
    }
  }

  if (method == FrameBlendLinear) {
    MTLinInterpCache pass(set, al.offsetA, al.offsetB, w, 1.0f - w, A, B, C);
    // With an empty set there is nothing to interpolate, and the blend still goes on to the header
    // and registration.
    if (set && !pass.run()) {
      fail(r, "Frame Blending - the MTLinInterpCache pass could not run");
      return out;
    }
  } else if (method == FrameBlendVelocity) {
    // Without buffers from the caller the positions live in a local array for this blend only,
    // which is why a rebuild is then forced. The local ones are freed before the result is
    // checked, so a failed pass releases them too; the caller's stay for the next blend.
    float* local[kBlendBufferCount] = {};
    float** use = buffers ? buffers : local;
    const bool ok = runVelocityMethod(r, A, B, C, w, al, set, rebuild || !buffers, use);
    if (!buffers)
      for (float*& b : local) delete[] b;
    if (!ok) return out;
  } else if (method == FrameBlendPreciseTracing) {
    MTInterpPreciseTracing pass(A, B, C, al.offsetA, al.offsetB, w, set);
    if (!pass.run()) {
      fail(r, "Frame Blending - the MTInterpPreciseTracing pass could not run");
      return out;
    }
  }

  // C ends up with a single zero element, and the stored size is set to match the new array.
  C->freePackedGridData();
  if (!SOLUtils::newArray(C->packedGridData, 1)) {
    fail(r, "Out of memory during frame blending - could not allocate packedGridData");
    return out;
  }
  C->packedGridData[0] = 0;
  C->packedGridDataSzInts = 1;

  blendHeader(A, B, C, w);
  // Registration comes last, after the header is filled, so each early return above leaves C
  // unregistered and the caller can simply discard it.
  if (!acquireFrame(C, true))
    fail(r, "Out of memory during frame blending - could not register the blended frame");
  return out;
}
