// MapToScreenApproximator: the shared basis and allocation over the renderer allocator.
#include "MapToScreenApproximator.h"
#include "CameraMath.h"
#include "Matrix43.h"
#include "sol_alloc.h"

using LumoUtils::Vector;
using namespace cammath;

// Supplies what the angular mappings share: a view basis with its inverse, and the blocks they are
// allocated from. A mapping builds the basis once in its init, then turns each world direction
// into view coefficients before taking angles.
MapToScreenApproximator::~MapToScreenApproximator() = default;

void MapToScreenApproximator::makeBasis(const Vector& direction, const Vector& up, const Vector& right,
                                        Vector basis[3], Vector inverse[3]) {
  basis[0] = right;
  basis[1] = up;
  basis[2] = direction;
  invertRows3(basis, inverse);
}

Vector MapToScreenApproximator::viewCoefficients(const Vector inverse[3], const Vector& v) {
  // Solves v = a*right + b*up + c*direction for (a, b, c), so the axes need not be orthogonal or
  // of unit length.
  const Vector q = add(add(scale(inverse[0], v.x), scale(inverse[1], v.y)), scale(inverse[2], v.z));
  return normalise(q);
}

void* MapToScreenApproximator::operator new(size_t size, const std::nothrow_t&) noexcept { return lucalloc(1, size); }
void MapToScreenApproximator::operator delete(void* p) noexcept { lufree(p); }
void MapToScreenApproximator::operator delete(void* p, const std::nothrow_t&) noexcept { lufree(p); }
