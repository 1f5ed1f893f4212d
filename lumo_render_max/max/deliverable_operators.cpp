// The render-side library's global operator new and delete over the renderer allocator. This
// file goes into the shared library only, whose export list keeps the operators local: they
// serve the library's own code and never replace the host's.
//
// Blocks cross between these operators and the C++ runtime's: libstdc++ allocates strings and
// streams with its own scalar operator new, inline code here frees them with ours, and the other
// way round. The renderer allocator takes its blocks from the runtime's heap and hands a block
// it did not make back to the runtime's scalar operator delete, so either side may free what
// the other made. Array blocks stay on the side that made them. The previous-SDK build has no renderer allocator: there the runtime's own operators,
// which sit on the C heap, serve the library, and none are defined here.
#include <cstddef>
#include <new>
#include "sol_alloc.h"

#if SOL_ALLOC_RENDERER

namespace {
void* allocateOrThrow(std::size_t size) {
  void* p = lumalloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return lumalloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return lumalloc(size); }

void operator delete(void* p) noexcept { lufree(p); }
void operator delete(void* p, std::size_t) noexcept { lufree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { lufree(p); }
void operator delete[](void* p) noexcept { lufree(p); }
void operator delete[](void* p, std::size_t) noexcept { lufree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { lufree(p); }

#endif
