// Thread-local slots: one value per thread, cleared by a free and a new allocation.
#include <gtest/gtest.h>
#include <windows.h>
#include <thread>

TEST(WinTls, EachThreadSeesItsOwnValue) {
  DWORD i = TlsAlloc();
  ASSERT_NE(i, TLS_OUT_OF_INDEXES);
  int a = 1, b = 2;
  TlsSetValue(i, &a);
  void* seen = &a;
  std::thread([&] {
    seen = TlsGetValue(i);
    TlsSetValue(i, &b);
  }).join();
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(TlsGetValue(i), &a);
  TlsFree(i);
  DWORD j = TlsAlloc();
  EXPECT_EQ(j, i);  // the freed slot is reused and reads as null
  EXPECT_EQ(TlsGetValue(j), nullptr);
  TlsFree(j);
  EXPECT_FALSE(TlsSetValue(j, &a));
}
