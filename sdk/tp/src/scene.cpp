// The stand-in host's run: resets, frame starts, generator and per-particle passes per set,
// then motion and ageing of the particles.
#include "tp/scene.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace tpstub {
namespace {
// Drives sets of operator nodes over a range of ticks. run finds frames by rounding down, so tick
// -1 lies in frame -1 and not 0, announces each frame before its first step and then calls step.
// There generators run once, while other nodes without connected outputs run for each matching
// particle and pull the rest of the graph through their reads. A range that goes back in time
// triggers reset; a later one continues with the particles as they are.
long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
}  // namespace

Scene::Scene() : frameList_(TP_CreateCalculateList()) {}
Scene::~Scene() {
  sets.clear();
  frameList_->DeleteThis();
}

int Scene::addSet(const std::vector<PGroup*>& groups) {
  sets.emplace_back();
  sets.back().groups = groups;
  return int(sets.size()) - 1;
}

InOutNode* Scene::addOperator(int set, DynOP* op) {
  // An operator may have one node in the whole scene, since nodeOf and connect find nodes by
  // operator.
  if (set < 0 || size_t(set) >= sets.size() || !op || nodeOf(op)) return nullptr;
  setChangeTarget(*op, op->GetParamBlock(0));
  // Nodes are held by pointer, so links and returned addresses stay valid when the vector grows.
  sets[size_t(set)].nodes.push_back(std::make_unique<InOutNode>(op));
  return sets[size_t(set)].nodes.back().get();
}

InOutNode* Scene::nodeOf(const DynOP* op) const {
  for (const Set& s : sets)
    for (const auto& n : s.nodes)
      if (operatorOf(n.get()) == op) return n.get();
  return nullptr;
}

bool Scene::connect(DynOP* from, int out, DynOP* to, int in) {
  return tpstub::connect(nodeOf(from), out, nodeOf(to), in);
}

bool Scene::run(TimeValue firstTick, TimeValue lastTick, int stepsPerFrame) {
  const long long tpf = GetTicksPerFrame();
  // More steps than ticks in a frame would produce steps of zero length.
  if (tpf <= 0 || stepsPerFrame < 1 || stepsPerFrame > tpf) {
    std::fprintf(stderr, "[ERROR] tpstub::Scene: cannot run %d steps per frame at %lld ticks per frame\n",
                 stepsPerFrame, tpf);
    return false;
  }
  if (lastTick < firstTick) return true;
  // Steps must move forward in time, so starting at or before the last one begins afresh.
  if (!started || firstTick <= lastStep) reset(firstTick);
  for (long long f = floorDiv(firstTick, tpf), fl = floorDiv(lastTick, tpf); f <= fl; ++f) {
    bool announced = false;
    for (long long s = 0; s < stepsPerFrame; ++s) {
      // Both ends are computed from the frame start, so rounding does not build up: 160 ticks in 3
      // steps start at 0, 53 and 106 and last 53, 53 and 54.
      const long long t = f * tpf + s * tpf / stepsPerFrame;
      const long long next = f * tpf + (s + 1) * tpf / stepsPerFrame;
      if (t < firstTick || t > lastTick) continue;
      if (!announced) {
        // Carries the frame's own start, which may lie before firstTick when the range begins
        // inside a frame.
        notifyFrameStart(TimeValue(f * tpf < INT_MIN ? INT_MIN : f * tpf));
        announced = true;
      }
      step(TimeValue(t), TimeValue(next - t));
    }
  }
  return true;
}

void Scene::reset(TimeValue t) {
  started = true;
  resetTime = t;
  lastStep = TIME_NegInfinity;
  ++resets;
  master.clear();
  for (Set& s : sets)
    for (auto& n : s.nodes) forget(n.get());
  // A second pass, so each operator hears of the reset after all stamps are forgotten and the
  // particles are gone.
  for (Set& s : sets)
    for (auto& n : s.nodes) operatorOf(n.get())->EnumDyn(n.get(), kResetCode, nullptr);
}

void Scene::notifyFrameStart(TimeValue t) {
  frameList_->Clear();
  DYN dyn;
  dyn.time = t;
  dyn.system = &master;
  dyn.calculateList = frameList_;
  for (Set& s : sets)
    for (auto& n : s.nodes) {
      // data and dyn live on this stack, so an operator may use them only during the call.
      FrameStart data{n.get(), &dyn};
      operatorOf(n.get())->EnumDyn(n.get(), kFrameStartCode, &data);
    }
}

bool Scene::inSet(const Set& set, int particle) const {
  const PGroup* g = master.group(particle);
  for (const PGroup* s : set.groups)
    if (s && s->IsSubGroup(g)) return true;
  return false;
}

void Scene::step(TimeValue t, TimeValue ticks) {
  DYN dyn;
  dyn.time = t;
  // Counts from the reset to the end of this step: reset at 0, t 53 and 53 ticks give 106.
  dyn.elapsedTicks = TimeValue(std::clamp<long long>((long long)t + ticks - resetTime, INT_MIN, INT_MAX));
  dyn.stepTicks = ticks;
  dyn.system = &master;
  std::vector<InOutNode*> sinks;
  for (Set& s : sets) {
    sinks.clear();
    for (auto& n : s.nodes) {
      if (operatorOf(n.get())->Type() == kGeneratorType) {
        dyn.calculateList = nullptr;
        dyn.particle = -1;
        evaluate(n.get(), &dyn);
      } else if (!anyOutputConnected(n.get())) {
        sinks.push_back(n.get());
      }
    }
    if (sinks.empty() || s.groups.empty()) continue;
    // The count is taken once per set, so particles born during this loop are not visited by it.
    for (int p = 0, count = master.count(); p < count; ++p) {
      if (!master.alive(p) || !inSet(s, p)) continue;
      for (InOutNode* n : sinks) {
        // An earlier operator may have killed the particle; the remaining ones then skip it.
        if (!master.alive(p)) break;
        dyn.calculateList = nullptr;
        dyn.particle = p;
        evaluate(n, &dyn);
      }
    }
  }
  // Moves particles after all sets have run, so no set sees motion from the middle of a step.
  master.advance(ticks);
  lastStep = t;
}
}  // namespace tpstub
