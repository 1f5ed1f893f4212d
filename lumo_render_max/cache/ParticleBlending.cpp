// Particle blending by ID (an ordered merge of both systems, driven by indices so that any ID
// value, INT64_MAX included, is an ordinary ID) and by selection. Channels are read from their
// decoded bytes once per system; a channel whose bytes do not cover the count is left out.
#include "cache/ParticleBlending.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "GlobalThreadManager.h"
#include "Log.h"
#include "SolArray.h"
#include "SolParallel.h"
#include "cache/FrameTransform.h"
#include "cache/ParticleChannels.h"
#include "cache/SolvaneFrameData.h"

using SOLUtils::SolArray;

namespace {

const char* kNoChannel = "[ERROR] Failed to allocate channel %d for blending particles!\n";

int particlesOf(const SolvaneFramePartSys& s) { return s.count > 0 ? s.count : 0; }

// The decoded bytes of a channel when they cover n particles, else null.
const char* channelBytes(SolvaneFramePartSys& s, int channel, int n) {
  if (n <= 0 || !s.hasChannel(channel)) return nullptr;
  const char* p = s.channelData(channel, true);
  const int64_t need = int64_t(n) * ParticleChannels::words(channel) * 4;
  if (!p || s.channels[channel].data.count < need) return nullptr;
  return p;
}

const int64_t* idsOf(SolvaneFramePartSys& s, int n) {
  return reinterpret_cast<const int64_t*>(channelBytes(s, ParticleChannels::Id, n));
}

// Opens channel c for blending: A's and B's decoded bytes (na and nb particles) and C's buffer,
// whose bit it sets. Null when a side lacks the channel or its bytes, or C's buffer can't be had
// (logged).
char* openBlendChannel(SolvaneFramePartSys& sa, SolvaneFramePartSys& sb, SolvaneFramePartSys& sc, int c,
                       int na, int nb, const char*& da, const char*& db, bool zeroed = true) {
  if (!sa.hasChannel(c) || !sb.hasChannel(c)) return nullptr;
  da = channelBytes(sa, c, na);
  db = channelBytes(sb, c, nb);
  if ((na > 0 && !da) || (nb > 0 && !db)) return nullptr;  // could not be decoded
  char* out = sc.channelBuffer(c, zeroed);
  if (!out) {
    logMessage(kNoChannel, c);
    return nullptr;
  }
  sc.channelMask |= 1 << c;
  return out;
}

// 32-bit integer channels blend as integers, rounded to the nearest; the others as floats.
bool isIntChannel(int channel) { return ParticleChannels::typeCode(channel) == ParticleChannels::TypeInt32; }

// One kept entry of the ID merge: the particle's index on each side, -1 where it is missing,
// and its ID (read once by the merge).
struct MergeEntry {
  int a;
  int b;
  int64_t id;
};

// What every system of one blend by ID shares.
struct IdBlend {
  float w;
  int offsetA[3];
  int offsetB[3];
  float timeStep;  // A's time scale
  bool laterIsB;   // B is the later of the two frames
  float span;      // |time of B - time of A|
};

// Particle positions in ascending ID order: order[k] when the system keeps an order, else k.
struct IdView {
  const int64_t* ids = nullptr;
  const int* order = nullptr;
  int n = 0;
  int64_t idAt(int k) const { return ids[order ? order[k] : k]; }
  int indexAt(int k) const { return order ? order[k] : k; }
};

bool viewOf(SolvaneFramePartSys& s, IdView& v) {
  v.n = particlesOf(s);
  if (v.n == 0) return true;
  if (!s.ensureIdOrder()) return false;
  v.ids = idsOf(s, v.n);
  if (!v.ids) return false;
  if (s.idOrder.count > 0) {
    if (s.idOrder.count != v.n) return false;
    v.order = s.idOrder.items;
  }
  return true;
}

// One channel blended by ID: both sides' decoded bytes and C's (1 or 3 words a particle).
struct IdChannel {
  int c;
  int words;
  bool isInt;
  const char* da;
  const char* db;
  char* out;
};

// What the blend of the kept entries reads and writes; entries are independent, so any range of
// them may be blended apart from the others.
struct IdEntries {
  const IdBlend* p;
  const MergeEntry* kept;
  int64_t* idsOut;  // null when C's ID channel could not be had
  IdChannel channels[ParticleChannels::Count];
  int channelCount;
  const char* velA;
  const char* velB;
  const char* ageA;
  const char* ageB;
  bool extrapolate;
};

void blendPosition(const IdEntries& j, const IdChannel& ch, MergeEntry e, char* dst) {
  const IdBlend& p = *j.p;
  float a[3], b[3];
  if (e.a >= 0) {
    std::memcpy(a, ch.da + int64_t(e.a) * 12, 12);
    for (int m = 0; m < 3; ++m) a[m] -= float(p.offsetA[m]);
  }
  if (e.b >= 0) {
    std::memcpy(b, ch.db + int64_t(e.b) * 12, 12);
    for (int m = 0; m < 3; ++m) b[m] -= float(p.offsetB[m]);
  }
  if (e.a < 0 || e.b < 0) {
    // One side only: the missing side moves along the particle's own velocity.
    const bool inA = e.a >= 0;
    float* have = inA ? a : b;
    float* missing = inA ? b : a;
    for (int m = 0; m < 3; ++m) missing[m] = have[m];
    if (j.extrapolate) {
      const int idx = inA ? e.a : e.b;
      const bool inLater = inA != p.laterIsB;
      bool move = true;
      float step = p.timeStep;
      if (inLater) {
        const char* ages = inA ? j.ageA : j.ageB;
        if (!ages) {
          move = false;
        } else {
          float g;
          std::memcpy(&g, ages + int64_t(idx) * 4, 4);
          if (p.span - g > p.span * p.w)
            move = false;
          else
            step = g;
        }
      }
      if (move) {
        float v[3];
        std::memcpy(v, (inA ? j.velA : j.velB) + int64_t(idx) * 12, 12);
        // The missing frame is the earlier one exactly when the particle is in the later.
        const float sign = inLater ? -1.0f : 1.0f;
        for (int m = 0; m < 3; ++m) missing[m] = have[m] + sign * step * v[m];
      }
    }
  }
  float r[3];
  for (int m = 0; m < 3; ++m) r[m] = (1.0f - p.w) * a[m] + p.w * b[m];
  std::memcpy(dst, r, 12);
}

// Entries this far ahead have their values fetched while the current ones are blended.
constexpr int64_t kGatherAhead = 32;

inline void prefetchEntry(const MergeEntry& e, const char* da, const char* db, size_t bytes) {
  if (e.a >= 0) __builtin_prefetch(da + int64_t(e.a) * int64_t(bytes));
  if (e.b >= 0) __builtin_prefetch(db + int64_t(e.b) * int64_t(bytes));
}

// One channel over entries [from, to): a tight loop per channel, so that the reads of many
// entries (in ID order, which is no order in memory) are in flight at once.
template <class Word, int Words>
void blendChannel(const IdChannel& ch, const MergeEntry* kept, float w, int64_t from, int64_t to) {
  const Word* da = reinterpret_cast<const Word*>(ch.da);
  const Word* db = reinterpret_cast<const Word*>(ch.db);
  Word* out = reinterpret_cast<Word*>(ch.out);
  for (int64_t k = from; k < to; ++k) {
    if (k + kGatherAhead < to) prefetchEntry(kept[k + kGatherAhead], ch.da, ch.db, Words * sizeof(Word));
    const MergeEntry e = kept[k];
    const Word* a = e.a >= 0 ? da + int64_t(e.a) * Words : db + int64_t(e.b) * Words;
    const Word* b = e.b >= 0 ? db + int64_t(e.b) * Words : a;
    Word* dst = out + k * Words;
    for (int m = 0; m < Words; ++m) {
      if constexpr (std::is_same_v<Word, int32_t>)
        dst[m] = int32_t(std::llround((1.0 - w) * double(a[m]) + double(w) * double(b[m])));
      else
        dst[m] = (1.0f - w) * a[m] + w * b[m];
    }
  }
}

void blendEntries(const IdEntries& j, int64_t from, int64_t to) {
  const float w = j.p->w;
  if (j.idsOut)
    for (int64_t k = from; k < to; ++k) j.idsOut[k] = j.kept[k].id;
  for (int c = 0; c < j.channelCount; ++c) {
    const IdChannel& ch = j.channels[c];
    if (ch.c == ParticleChannels::Position) {
      const float* da = reinterpret_cast<const float*>(ch.da);
      const float* db = reinterpret_cast<const float*>(ch.db);
      float oa[3], ob[3];
      for (int m = 0; m < 3; ++m) {
        oa[m] = float(j.p->offsetA[m]);
        ob[m] = float(j.p->offsetB[m]);
      }
      for (int64_t k = from; k < to; ++k) {
        if (k + kGatherAhead < to) prefetchEntry(j.kept[k + kGatherAhead], ch.da, ch.db, 12);
        const MergeEntry e = j.kept[k];
        if (e.a < 0 || e.b < 0) {
          blendPosition(j, ch, e, ch.out + k * 12);
          continue;
        }
        // A matched pair: the same steps as blendPosition's.
        const float* pa = da + int64_t(e.a) * 3;
        const float* pb = db + int64_t(e.b) * 3;
        float* dst = reinterpret_cast<float*>(ch.out) + k * 3;
        for (int m = 0; m < 3; ++m) dst[m] = (1.0f - w) * (pa[m] - oa[m]) + w * (pb[m] - ob[m]);
      }
    } else if (ch.words == 3) {
      if (ch.isInt)
        blendChannel<int32_t, 3>(ch, j.kept, w, from, to);
      else
        blendChannel<float, 3>(ch, j.kept, w, from, to);
    } else if (ch.words == 1) {
      if (ch.isInt)
        blendChannel<int32_t, 1>(ch, j.kept, w, from, to);
      else
        blendChannel<float, 1>(ch, j.kept, w, from, to);
    }
  }
}

// The kept entries blended on the pool threads, each job a contiguous range of them.
// Thread contract: jobs write disjoint entries of C's channels; A's and B's are only read.
// Each job takes chunks of the entries from a shared counter until none are left, so that a
// thread that gets less of the machine does not hold up the pass.
class MTBlendParticlesById : public SOLUtils::SolParallel {
 public:
  explicit MTBlendParticlesById(const IdEntries& entries) : entries(entries) {}
  const char* getName() override { return "MTBlendParticlesById"; }
  void doParallelJob(SOLUtils::Job*) override {
    for (;;) {
      const int64_t from = next.fetch_add(chunk, std::memory_order_relaxed);
      if (from >= count) return;
      blendEntries(entries, from, count - from > chunk ? from + chunk : count);
    }
  }
  void share(int64_t n) {
    const int64_t part = n / (int64_t(threadCount > 0 ? threadCount : 1) * 8);
    chunk = part > 1024 ? part : 1024;
    count = n;
    next.store(0, std::memory_order_relaxed);
  }

 private:
  const IdEntries& entries;
  std::atomic<int64_t> next{0};
  int64_t count = 0;
  int64_t chunk = 1024;
};

// Below this many entries a pass costs more than it saves.
constexpr int64_t kPassEntries = int64_t(1) << 15;

void blendAllEntries(const IdEntries& j, int64_t n) {
  if (n >= kPassEntries && SOLUtils::getGlobalThreadManager()) {
    MTBlendParticlesById pass(j);
    pass.initThreads(-1);
    if (pass.jobs) {
      pass.share(n);
      pass.splitRange(n);
      pass.runJobs(0, nullptr);
      return;
    }
  }
  blendEntries(j, 0, n);
}

// Merges A's view positions [i, i1) and B's [j, j1) in ID order into out and returns the
// number of entries kept. A side that is used up counts as coming after every ID.
int64_t mergeRange(const IdView& va, const IdView& vb, bool extrapolate, float w, int i, int i1, int j, int j1,
                   MergeEntry* out) {
  int64_t n = 0;
  constexpr int kAhead = 16;  // IDs fetched ahead of the merge, which reads them in ID order
  while (i < i1 || j < j1) {
    if (va.order && i + kAhead < i1) __builtin_prefetch(va.ids + va.order[i + kAhead]);
    if (vb.order && j + kAhead < j1) __builtin_prefetch(vb.ids + vb.order[j + kAhead]);
    if (i < i1 && j < j1 && va.idAt(i) == vb.idAt(j)) {
      out[n++] = {va.indexAt(i), vb.indexAt(j), va.idAt(i)};
      ++i, ++j;
    } else if (j >= j1 || (i < i1 && va.idAt(i) < vb.idAt(j))) {
      if (extrapolate && particleIdHash(va.idAt(i)) >= w) out[n++] = {va.indexAt(i), -1, va.idAt(i)};
      ++i;
    } else {
      if (extrapolate && particleIdHash(vb.idAt(j)) >= 1.0f - w) out[n++] = {-1, vb.indexAt(j), vb.idAt(j)};
      ++j;
    }
  }
  return n;
}

// The first view position whose ID is not below id.
int lowerBound(const IdView& v, int64_t id) {
  int lo = 0, hi = v.n;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (v.idAt(mid) < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The merge in ID ranges on the pool threads: range t holds the IDs from split t on, so equal
// IDs meet in one range and each range merges as the whole merge would. Range t writes at
// A's start + B's start, past everything the ranges before it can keep.
// Thread contract: jobs write disjoint parts of out and their own count; the views are only read.
class MTMergeById : public SOLUtils::SolParallel {
 public:
  MTMergeById(const IdView& va, const IdView& vb, bool extrapolate, float w, MergeEntry* out)
      : va(va), vb(vb), extrapolate(extrapolate), w(w), out(out) {}
  const char* getName() override { return "MTMergeById"; }
  void doParallelJob(SOLUtils::Job* job) override {
    for (int64_t t = job->start; t < job->end; ++t)
      counts[t] = mergeRange(va, vb, extrapolate, w, startA[t], startA[t + 1], startB[t], startB[t + 1],
                             out + int64_t(startA[t]) + startB[t]);
  }
  // Splits both views into `ranges` ranges at quantiles of A's IDs.
  void split(int count) {
    ranges = count;
    const int T = count;
    startA[0] = startB[0] = 0;
    for (int t = 1; t < T; ++t) {
      const int64_t id = va.idAt(int(int64_t(va.n) * t / T));
      startA[t] = lowerBound(va, id);
      startB[t] = lowerBound(vb, id);
    }
    startA[T] = va.n;
    startB[T] = vb.n;
  }
  // Moves the ranges' entries together; the number kept.
  int64_t gather() {
    int64_t n = 0;
    for (int t = 0; t < ranges; ++t) {
      const MergeEntry* from = out + int64_t(startA[t]) + startB[t];
      if (from != out + n) std::memmove(out + n, from, size_t(counts[t]) * sizeof(MergeEntry));
      n += counts[t];
    }
    return n;
  }

  static constexpr int kMaxRanges = 64;
  int ranges = 0;
  int startA[kMaxRanges + 1];
  int startB[kMaxRanges + 1];
  int64_t counts[kMaxRanges];

 private:
  const IdView& va;
  const IdView& vb;
  const bool extrapolate;
  const float w;
  MergeEntry* out;
};

int64_t mergeAll(const IdView& va, const IdView& vb, bool extrapolate, float w, MergeEntry* out) {
  if (va.n > 0 && vb.n > 0 && int64_t(va.n) + vb.n >= kPassEntries && SOLUtils::getGlobalThreadManager()) {
    MTMergeById pass(va, vb, extrapolate, w, out);
    pass.initThreads(-1);
    if (pass.jobs && pass.threadCount > 1) {
      const int ranges = pass.threadCount < MTMergeById::kMaxRanges ? pass.threadCount : MTMergeById::kMaxRanges;
      pass.split(ranges);
      pass.splitRange(ranges);
      pass.runJobs(0, nullptr);
      return pass.gather();
    }
  }
  return mergeRange(va, vb, extrapolate, w, 0, va.n, 0, vb.n, out);
}

void blendSystemById(SolvaneFramePartSys& sa, SolvaneFramePartSys& sb, SolvaneFramePartSys& sc,
                     const IdBlend& p) {
  IdView va, vb;
  if (!viewOf(sa, va) || !viewOf(sb, vb)) {
    logMessage(kNoChannel, int(ParticleChannels::Id));
    return;
  }
  const char* velA = channelBytes(sa, ParticleChannels::Velocity, va.n);
  const char* velB = channelBytes(sb, ParticleChannels::Velocity, vb.n);
  const bool extrapolate = sa.hasChannel(ParticleChannels::Velocity) &&
                           sb.hasChannel(ParticleChannels::Velocity) && (va.n == 0 || velA) &&
                           (vb.n == 0 || velB);

  SolArray<MergeEntry, int64_t> kept;
  if (!kept.setSize(int64_t(va.n) + vb.n, nullptr, true)) {
    logMessage(kNoChannel, int(ParticleChannels::Id));
    return;
  }
  const int64_t n = mergeAll(va, vb, extrapolate, p.w, kept.items);
  if (n > INT32_MAX) {
    logMessage(kNoChannel, int(ParticleChannels::Id));
    return;
  }
  sc.count = int32_t(n);
  sc.systemInfo = sa.systemInfo;
  if (n == 0) return;

  IdEntries e{};
  e.p = &p;
  e.kept = kept.items;
  e.idsOut = reinterpret_cast<int64_t*>(sc.channelBuffer(ParticleChannels::Id, false));
  if (e.idsOut)
    sc.channelMask |= 1 << ParticleChannels::Id;
  else
    logMessage(kNoChannel, int(ParticleChannels::Id));
  e.velA = velA;
  e.velB = velB;
  e.extrapolate = extrapolate;
  e.ageA = channelBytes(sa, ParticleChannels::Age, va.n);
  e.ageB = channelBytes(sb, ParticleChannels::Age, vb.n);
  for (int c = 0; c < ParticleChannels::Count; ++c) {
    const int words = ParticleChannels::words(c);
    if (c == ParticleChannels::Id || words == 0) continue;
    IdChannel& ch = e.channels[e.channelCount];
    ch.out = openBlendChannel(sa, sb, sc, c, va.n, vb.n, ch.da, ch.db, false);
    if (!ch.out) continue;
    ch.c = c;
    ch.words = words;
    ch.isInt = isIntChannel(c);
    ++e.channelCount;
  }
  blendAllEntries(e, n);
}

// Positions of one side mapped into C's grid (world through the side's inverse transform,
// then C's transform); a singular side transform leaves its positions as they are.
bool sideToC(const float side[12], const float c[12], float out[12]) {
  float inv[12];
  if (!invertFrameTransform(side, inv)) return false;
  composeFrameTransforms(inv, c, out);
  return true;
}

void blendSystemBySelection(SolvaneFramePartSys& sa, SolvaneFramePartSys& sb, SolvaneFramePartSys& sc,
                            float w, const float* mapA, const float* mapB) {
  const int na = particlesOf(sa), nb = particlesOf(sb);
  const int64_t* idA = idsOf(sa, na);
  const int64_t* idB = idsOf(sb, nb);
  SolArray<int, int64_t> fromA, fromB;
  if (!fromA.setSize(na, nullptr, true) || !fromB.setSize(nb, nullptr, true)) {
    logMessage(kNoChannel, int(ParticleChannels::Id));
    return;
  }
  int64_t ka = 0, kb = 0;
  for (int i = 0; i < na && idA; ++i)
    if (w < particleIdHash(idA[i])) fromA.items[ka++] = i;
  for (int j = 0; j < nb && idB; ++j)
    if (w >= particleIdHash(idB[j])) fromB.items[kb++] = j;
  if (ka + kb > INT32_MAX) {
    logMessage(kNoChannel, int(ParticleChannels::Id));
    return;
  }
  sc.count = int32_t(ka + kb);
  sc.systemInfo = sa.systemInfo;
  if (sc.count == 0) return;

  for (int c = 0; c < ParticleChannels::Viscosity; ++c) {
    const int words = ParticleChannels::words(c);
    if (words == 0) continue;
    const char *da = nullptr, *db = nullptr;
    char* out = openBlendChannel(sa, sb, sc, c, na, nb, da, db, false);
    if (!out) continue;
    const int64_t stride = int64_t(words) * 4;
    for (int64_t k = 0; k < ka; ++k) std::memcpy(out + k * stride, da + fromA.items[k] * stride, size_t(stride));
    for (int64_t k = 0; k < kb; ++k)
      std::memcpy(out + (ka + k) * stride, db + fromB.items[k] * stride, size_t(stride));
    if (c == ParticleChannels::Position) {
      float* pos = reinterpret_cast<float*>(out);
      for (int64_t k = 0; k < ka + kb; ++k) {
        const float* map = k < ka ? mapA : mapB;
        if (map) applyFrameTransform(map, pos + 3 * k, pos + 3 * k);
      }
    }
  }
}

// Code 6 and an empty message; out may be null (then `spare` takes the result). False when a
// frame is missing.
bool startResult(FrameLoadResult*& out, FrameLoadResult& spare, SolvaneFrameData* A,
                 SolvaneFrameData* B, SolvaneFrameData* C) {
  if (!out) out = &spare;
  out->code = ParticleBlendOk;
  out->message = "";
  return A && B && C;
}

// The common frame of both methods: namesakes, one new system of C each, the decision.
template <class Blend>
void forEachNamesake(FrameLoadResult* out, SolvaneFrameData* A, SolvaneFrameData* B,
                     SolvaneFrameData* C, Blend blend) {
  for (int i = 0; i < A->particleSystems.count; ++i) {
    SolvaneFramePartSys& sa = A->particleSystems.items[i];
    const int bi = B->partSysIndexByName(sa.name.text());
    if (bi < 0) continue;
    const int ci = C->particleSystems.count;
    if (!C->setPartSysCount(ci + 1)) return;
    SolvaneFramePartSys& sb = B->particleSystems.items[bi];
    SolvaneFramePartSys& sc = C->particleSystems.items[ci];
    if (prepareBlendedSystem(&sa, &sb, &sc, ParticleChannels::Id, ParticleBlendMissingId, out))
      blend(sa, sb, sc);
  }
}

}  // namespace

float particleIdHash(int64_t id) {
  const uint32_t x = uint32_t(uint64_t(id));
  const uint32_t h = ((x ^ (x >> 16)) >> 7) ^ ((x ^ (x << 3)) << 10) ^ x;
  const uint32_t m = h * 1103515245u - 865315532u;
  return float(double(m) * 2.3283064370807974e-10);
}

bool prepareBlendedSystem(SolvaneFramePartSys* a, SolvaneFramePartSys* b, SolvaneFramePartSys* c,
                          int idChannel, int missingCode, FrameLoadResult* out) {
  c->name = a->name;
  c->count = 0;
  const int na = particlesOf(*a), nb = particlesOf(*b);
  if ((na > 0 && a->channelMask == 0) || (nb > 0 && b->channelMask == 0)) {
    c->count = int32_t((int64_t(na) + nb) / 2);
    return false;
  }
  const bool okA = na == 0 || channelBytes(*a, idChannel, na);
  const bool okB = nb == 0 || channelBytes(*b, idChannel, nb);
  if (okA && okB) return true;
  out->code = missingCode;
  if (out->message.length() > 0) out->message += ", ";
  out->message += a->name;
  return false;
}

void blendParticlesById(FrameLoadResult* out, SolvaneFrameData* A, SolvaneFrameData* B,
                        SolvaneFrameData* C, float w, const int offsetA[3], const int offsetB[3]) {
  FrameLoadResult unused;
  if (!startResult(out, unused, A, B, C)) return;
  IdBlend p;
  p.w = w;
  for (int m = 0; m < 3; ++m) {
    p.offsetA[m] = offsetA ? offsetA[m] : 0;
    p.offsetB[m] = offsetB ? offsetB[m] : 0;
  }
  p.timeStep = A->timeScale;
  p.laterIsB = !(A->simRecord.get<int32_t>(SimRecord::OrderAt) > B->simRecord.get<int32_t>(SimRecord::OrderAt));
  const float tA = float(A->simRecord.get<double>(SimRecord::TimeAt));
  const float tB = float(B->simRecord.get<double>(SimRecord::TimeAt));
  p.span = std::fabs(tB - tA);
  forEachNamesake(out, A, B, C, [&p](SolvaneFramePartSys& sa, SolvaneFramePartSys& sb, SolvaneFramePartSys& sc) {
    blendSystemById(sa, sb, sc, p);
  });
}

void blendParticlesBySelection(FrameLoadResult* out, SolvaneFrameData* A, SolvaneFrameData* B,
                               SolvaneFrameData* C, float w) {
  FrameLoadResult unused;
  if (!startResult(out, unused, A, B, C)) return;
  float mapA[12], mapB[12];
  const float* useA = nullptr;
  const float* useB = nullptr;
  bool differ = false;
  for (int k = 0; k < 12; ++k) differ = differ || A->transform[k] != B->transform[k];
  if (differ) {
    if (sideToC(A->transform, C->transform, mapA)) useA = mapA;
    if (sideToC(B->transform, C->transform, mapB)) useB = mapB;
  }
  forEachNamesake(out, A, B, C, [&](SolvaneFramePartSys& sa, SolvaneFramePartSys& sb, SolvaneFramePartSys& sc) {
    blendSystemBySelection(sa, sb, sc, w, useA, useB);
  });
}
