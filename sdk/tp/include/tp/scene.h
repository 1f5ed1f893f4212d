// tpstub::Scene: the stand-in host that runs operator graphs. It holds the Thinking Particles
// object with the groups, one MasterSystem and dynamic sets, each a list of operator nodes,
// their connections and the groups the set acts on.
// run(firstTick, lastTick, stepsPerFrame):
//   - at the first run, or when firstTick is not after the last step run: notification 1007 to
//     every operator, particles cleared, cached times forgotten;
//   - each frame with a step in the run: notification 1004 to every operator (data a
//     tpstub::FrameStart whose DYN carries the scene's frame list) before its steps;
//   - each step, set by set: the generators (Type 7) run once, then for each live particle in
//     the set's groups every node with no connected output is evaluated (tpstub::evaluate);
//   - then every live particle moves by velocity x step ticks and loses step ticks of life.
// The scene does not own the operators; they must outlive it.
// Thread contract: one thread.
#pragma once
#include <memory>
#include <vector>
#include "calclist.h"
#include "dynop.h"
#include "mastersystem.h"
#include "tpobject.h"

namespace tpstub {
class Scene {
 public:
  Scene();
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  ThinkingParticlesObject& particles() { return tp; }
  PGroup* addGroup(const MCHAR* name, PGroup* parent = nullptr) { return tp.addGroup(name, parent); }
  MasterSystem& system() { return master; }

  // A new dynamic set acting on the particles of these groups (and their subgroups); answers
  // its number.
  int addSet(const std::vector<PGroup*>& groups = {});
  // Adds op to set and makes its node; its change target becomes GetParamBlock(0). Null when the
  // set does not exist, op is null or already in the scene.
  InOutNode* addOperator(int set, DynOP* op);
  // The node of op, or null.
  InOutNode* nodeOf(const DynOP* op) const;
  // Output port out of from feeds input port in of to (see tpstub::connect).
  bool connect(DynOP* from, int out, DynOP* to, int in);

  // False (and a log line) when stepsPerFrame is below 1 or above the ticks of a frame, or the
  // frame length is not positive.
  bool run(TimeValue firstTick, TimeValue lastTick, int stepsPerFrame);

  // The list that operators joined at the last frame start.
  TP_CalculateList& frameList() { return *frameList_; }
  int resetCount() const { return resets; }

 private:
  struct Set {
    std::vector<PGroup*> groups;
    std::vector<std::unique_ptr<InOutNode>> nodes;
  };
  void reset(TimeValue t);
  void notifyFrameStart(TimeValue t);
  void step(TimeValue t, TimeValue ticks);
  bool inSet(const Set& set, int particle) const;

  ThinkingParticlesObject tp;
  MasterSystem master;
  std::vector<Set> sets;
  TP_CalculateList* frameList_;
  bool started = false;
  TimeValue lastStep = 0;
  TimeValue resetTime = 0;
  int resets = 0;
};
}  // namespace tpstub
