// The scoped critical-section lock excludes another thread while it lives.
#include <gtest/gtest.h>
#include <windows.h>
#include <thread>
#include "CriticalSectionGuard.h"

TEST(CriticalSectionGuard, HoldsForItsScope) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  auto tryFromOtherThread = [&] {
    BOOL got = FALSE;
    std::thread([&] {
      got = TryEnterCriticalSection(&cs);
      if (got) LeaveCriticalSection(&cs);
    }).join();
    return got;
  };
  {
    CriticalSectionGuard g(&cs);
    EXPECT_FALSE(tryFromOtherThread());
    CriticalSectionGuard again(&cs);  // recursive on the owning thread
  }
  EXPECT_TRUE(tryFromOtherThread());
  DeleteCriticalSection(&cs);
}
