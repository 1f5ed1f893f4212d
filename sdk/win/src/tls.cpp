// Thread-local slots: a fixed table of slots with a generation each, so that a value stored
// under an earlier allocation of the same index is not seen after TlsFree and TlsAlloc.
#include "win/tls.h"
#include <atomic>
#include <mutex>

namespace {
constexpr DWORD kSlots = 1088;

std::mutex g_lock;
bool g_used[kSlots];
std::atomic<uint32_t> g_generation[kSlots];

struct Cell {
  uint32_t generation;
  void* value;
};
thread_local Cell t_cells[kSlots];

bool valid(DWORD i) {
  if (i >= kSlots) return false;
  std::lock_guard<std::mutex> lk(g_lock);
  return g_used[i];
}
}  // namespace

DWORD TlsAlloc() {
  std::lock_guard<std::mutex> lk(g_lock);
  for (DWORD i = 0; i < kSlots; ++i) {
    if (!g_used[i]) {
      g_used[i] = true;
      g_generation[i].fetch_add(1, std::memory_order_release);
      return i;
    }
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
  std::lock_guard<std::mutex> lk(g_lock);
  if (index >= kSlots || !g_used[index]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_used[index] = false;
  return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
  if (index >= kSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  Cell& c = t_cells[index];
  if (c.generation != g_generation[index].load(std::memory_order_acquire)) return nullptr;
  return c.value;
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  if (!valid(index)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Cell& c = t_cells[index];
  c.generation = g_generation[index].load(std::memory_order_acquire);
  c.value = value;
  return TRUE;
}
