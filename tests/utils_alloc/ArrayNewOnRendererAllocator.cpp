// The test program's array operator new and delete over the renderer allocator, the way the
// render-side library's own operators serve it. Scalar new stays the runtime's: the renderer
// allocator takes its blocks from there, and array requests made inside the allocator itself
// go there too (lufree hands such blocks back to the runtime).
#include <lumo/lumalloc.h>
#include <cstddef>
#include <new>

namespace {
thread_local bool t_inAllocator = false;

void* take(std::size_t size) noexcept {
  if (t_inAllocator) return ::operator new(size, std::nothrow);
  t_inAllocator = true;
  void* p = lumalloc(size);
  t_inAllocator = false;
  return p;
}

// The allocator makes its own tables on first use, with array new: make them now, on this
// side of the guard, before library code calls the allocator directly.
__attribute__((constructor(101))) void primeAllocator() {
  t_inAllocator = true;
  lufree(lumalloc(1));
  t_inAllocator = false;
}
}  // namespace

void* operator new[](std::size_t size) {
  void* p = take(size);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void operator delete[](void* p) noexcept { lufree(p); }
void operator delete[](void* p, std::size_t) noexcept { lufree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { lufree(p); }
