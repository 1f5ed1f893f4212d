// The stand-in's particle system: per-particle arrays indexed by id, birth, motion and death.
#include "tp/mastersystem.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>
#include "tp/dyn.h"

// Keeps the particles as parallel arrays in which a particle's id is its index. Getters answer a
// default for an id that valid rejects, and setters ignore it. create appends, advance moves and
// ages the living, and a dead particle keeps its slot, so ids stay stable until clear empties the
// arrays and numbering starts again at 0.
Point3 MasterSystem::Position(int id) const { return valid(id) ? position[size_t(id)] : Point3(); }
void MasterSystem::SetPosition(int id, const Point3& p) {
  if (valid(id)) position[size_t(id)] = p;
}
Point3 MasterSystem::Velocity(int id) const { return valid(id) ? velocity[size_t(id)] : Point3(); }
void MasterSystem::SetVelocity(int id, const Point3& v) {
  if (valid(id)) velocity[size_t(id)] = v;
}
float MasterSystem::Mass(int id) const { return valid(id) ? mass[size_t(id)] : 1.0f; }
void MasterSystem::SetMass(int id, float m) {
  if (valid(id)) mass[size_t(id)] = m;
}
Matrix3 MasterSystem::Alignment(int id) const { return valid(id) ? alignment[size_t(id)] : Matrix3(); }
void MasterSystem::SetAlignment(int id, const Matrix3& m) {
  if (valid(id)) alignment[size_t(id)] = m;
}
void MasterSystem::SetLife(int id, TimeValue ticks) {
  if (valid(id)) life_[size_t(id)] = ticks;
}
void MasterSystem::SetSize(int id, float s) {
  if (valid(id)) size_[size_t(id)] = s;
}
void MasterSystem::SetGroup(int id, PGroup* g) {
  if (valid(id)) group_[size_t(id)] = g;
}
void MasterSystem::Die(int id) {
  if (valid(id)) alive_[size_t(id)] = false;
}

// The fallbacks for a rejected id equal the values that create gives a new particle.
TimeValue MasterSystem::life(int id) const { return valid(id) ? life_[size_t(id)] : TIME_PosInfinity; }
float MasterSystem::size(int id) const { return valid(id) ? size_[size_t(id)] : 1.0f; }
PGroup* MasterSystem::group(int id) const { return valid(id) ? group_[size_t(id)] : nullptr; }

int MasterSystem::create(int n, int* ids) {
  if (n <= 0 || !ids) return 0;
  const size_t first = alive_.size();
  // Ids are ints, so the total may not pass INT_MAX; subtracting first keeps the test itself from
  // overflowing.
  if (size_t(n) > size_t(INT_MAX) - first) {
    std::fprintf(stderr, "[ERROR] MasterSystem: no room for %d more particles\n", n);
    return 0;
  }
  const size_t total = first + size_t(n);
  try {
    position.resize(total);
    velocity.resize(total);
    mass.resize(total, 1.0f);
    size_.resize(total, 1.0f);
    alignment.resize(total);
    life_.resize(total, TIME_PosInfinity);
    group_.resize(total, nullptr);
    alive_.resize(total, true);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "[ERROR] MasterSystem: out of memory for %d particles\n", n);
    // Some arrays may have grown before the failure. Cutting them all back to first restores equal
    // lengths, and ids is left unwritten.
    position.resize(first);
    velocity.resize(first);
    mass.resize(first);
    size_.resize(first);
    alignment.resize(first);
    life_.resize(first);
    group_.resize(first);
    alive_.resize(first);
    return 0;
  }
  // With 10 particles present, a request for 3 yields ids 10, 11 and 12.
  for (int k = 0; k < n; ++k) ids[k] = int(first) + k;
  return n;
}

void MasterSystem::advance(TimeValue ticks) {
  const float dt = float(ticks);
  for (size_t i = 0; i < alive_.size(); ++i) {
    if (!alive_[i]) continue;
    // Velocity is distance per tick. The move comes before the ageing, so a particle still travels
    // during the step in which it dies.
    position[i] += velocity[i] * dt;
    // Worked out in 64 bits and clamped, as the difference may not fit a TimeValue. A life of 100
    // after 160 ticks leaves -60 and the particle dies; exactly 0 ends it too.
    const long long left = (long long)life_[i] - ticks;
    life_[i] = TimeValue(std::clamp<long long>(left, INT_MIN, INT_MAX));
    if (left <= 0) alive_[i] = false;
  }
}

void MasterSystem::clear() {
  position.clear();
  velocity.clear();
  mass.clear();
  size_.clear();
  alignment.clear();
  life_.clear();
  group_.clear();
  alive_.clear();
}

// Without a system no particles are made and ids is not touched.
int DYN::CreateParticles(int n, int* ids) { return system ? system->create(n, ids) : 0; }
