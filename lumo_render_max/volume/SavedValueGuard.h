// A scope guard that writes a saved int back through its target when it goes, so that the
// light cache puts back the illuminator's ray flags and seed even when an exception passes.
#pragma once
#include <cstdint>

struct SavedValueGuard {
  int* target;
  int saved;

  explicit SavedValueGuard(int* t) : target(t), saved(*t) {}
  // The illuminator's seed is unsigned; the guard keeps its bits.
  explicit SavedValueGuard(uint32_t* t) : SavedValueGuard(reinterpret_cast<int*>(t)) {}
  ~SavedValueGuard() { restore(); }
  SavedValueGuard(const SavedValueGuard&) = delete;
  SavedValueGuard& operator=(const SavedValueGuard&) = delete;

  void restore() { *target = saved; }
};
