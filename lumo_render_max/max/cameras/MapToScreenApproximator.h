// MapToScreenApproximator: a closed-form angular mapping of world directions to the image, for
// the camera models that have no inverse.
// Thread contract: unchanged after init; mapToScreen may run on any number of threads.
#pragma once
#include <cstddef>
#include <new>
#include <lumo/Vector.h>

class MapToScreenApproximator {
 public:
  virtual ~MapToScreenApproximator();
  // Image x, y of a world direction.
  virtual void mapToScreen(const LumoUtils::Vector& direction, float& x, float& y) const = 0;

  // Cleared blocks of the renderer allocator; null when it fails, and no constructor runs.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;

 protected:
  // rows = (right, up, direction) and their inverse.
  static void makeBasis(const LumoUtils::Vector& direction, const LumoUtils::Vector& up,
                        const LumoUtils::Vector& right, LumoUtils::Vector basis[3],
                        LumoUtils::Vector inverse[3]);
  // Coefficients of v on right, up and direction, normalised unless the length is zero or not
  // finite.
  static LumoUtils::Vector viewCoefficients(const LumoUtils::Vector inverse[3], const LumoUtils::Vector& v);
};
