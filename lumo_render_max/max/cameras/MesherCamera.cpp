// MesherCamera: allocation over the renderer allocator and the shared defaults.
#include "MesherCamera.h"
#include "sol_alloc.h"

MesherCamera::~MesherCamera() = default;

bool MesherCamera::getScreenFlag() const { return true; }

void* MesherCamera::operator new(size_t size, const std::nothrow_t&) noexcept { return lucalloc(1, size); }
void MesherCamera::operator delete(void* p) noexcept { lufree(p); }
void MesherCamera::operator delete(void* p, const std::nothrow_t&) noexcept { lufree(p); }
