// Allocation seam, C-heap builds (previous renderer SDK, operator plug-in): these have no
// renderer allocator, so its names map to the C heap with the same arguments and results.
#pragma once
#include <cstddef>
#include <cstdlib>

#define SOL_ALLOC_RENDERER 0

inline void* lumalloc(size_t size) { return std::malloc(size ? size : 1); }
inline void* lucalloc(size_t count, size_t size) { return std::calloc(count ? count : 1, size ? size : 1); }
inline void* lurealloc(void* p, size_t size) { return std::realloc(p, size ? size : 1); }
inline void lufree(void* p) { std::free(p); }
