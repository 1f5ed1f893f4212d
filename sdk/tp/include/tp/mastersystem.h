// MasterSystem: Thinking Particles' particle system, per particle a position, velocity, mass,
// alignment, life (ticks left), size, group and alive state, by particle id. Ids are given in
// order and not reused until the system is cleared; an id outside the system reads as a fresh
// particle and is ignored by the setters.
// Thread contract: 3ds Max's main thread.
#pragma once
#include <vector>
#include <max/matrix3.h>
#include <max/maxtypes.h>
#include "pgroup.h"

class MasterSystem {
 public:
  Point3 Position(int id) const;
  void SetPosition(int id, const Point3& p);
  Point3 Velocity(int id) const;  // units per tick
  void SetVelocity(int id, const Point3& v);
  float Mass(int id) const;
  void SetMass(int id, float m);
  Matrix3 Alignment(int id) const;
  void SetAlignment(int id, const Matrix3& m);
  void SetLife(int id, TimeValue ticks);
  void SetSize(int id, float s);
  void SetGroup(int id, PGroup* g);
  // The particle is dead from now on.
  void Die(int id);

  // Stand-in: the host's view.
  int count() const { return int(alive_.size()); }
  bool alive(int id) const { return valid(id) && alive_[size_t(id)]; }
  TimeValue life(int id) const;
  float size(int id) const;
  PGroup* group(int id) const;
  // Makes n live particles (position and velocity zero, mass and size 1, identity alignment,
  // life TIME_PosInfinity, no group) and writes their ids; answers how many were made (0 when
  // n is not positive, ids is null or there is no room).
  int create(int n, int* ids);
  // Every particle moves by its velocity over ticks and loses ticks of life; those whose life
  // is used up die.
  void advance(TimeValue ticks);
  // No particles; ids start again at 0.
  void clear();

 private:
  bool valid(int id) const { return id >= 0 && size_t(id) < alive_.size(); }
  std::vector<Point3> position, velocity;
  std::vector<float> mass, size_;
  std::vector<Matrix3> alignment;
  std::vector<TimeValue> life_;
  std::vector<PGroup*> group_;
  std::vector<bool> alive_;
};
