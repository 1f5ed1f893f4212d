// Run-time loading through the stand-in LoadLibrary calls, with two builds of a test library.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include "DynamicLibrary.h"

namespace {
typedef int (*AnswerFn)();
// Answers -1 when the symbol is not found, which neither test library returns, so a failed lookup
// cannot pass for 42 or 7.
int answer(const DynamicLibrary& lib) {
  auto fn = reinterpret_cast<AnswerFn>(lib.getSymbol("solTestAnswer"));
  return fn ? fn() : -1;
}
}  // namespace

TEST(DynamicLibrary, LoadSymbolFree) {
  DynamicLibrary lib;
  EXPECT_EQ(lib.getSymbol("solTestAnswer"), nullptr);  // nothing loaded
  ASSERT_TRUE(lib.load(SOL_TEST_LIB42));
  EXPECT_TRUE(lib.isLoaded());
  EXPECT_EQ(answer(lib), 42);
  EXPECT_EQ(lib.getSymbol("noSuchSymbol"), nullptr);
  lib.free();
  EXPECT_FALSE(lib.isLoaded());
  EXPECT_EQ(lib.getSymbol("solTestAnswer"), nullptr);
  lib.free();  // twice is harmless
  // The same object can load again once free has let go of its module.
  ASSERT_TRUE(lib.load(SOL_TEST_LIB7));
  EXPECT_EQ(answer(lib), 7);
}

TEST(DynamicLibrary, SecondLoadIsRefusedAndKeepsTheFirstModule) {
  DynamicLibrary lib;
  ASSERT_TRUE(lib.load(SOL_TEST_LIB42));
  EXPECT_FALSE(lib.load(SOL_TEST_LIB7));
  // Even the path already loaded is refused: a new load needs a free first.
  EXPECT_FALSE(lib.load(SOL_TEST_LIB42));
  // Still 42, so the refused loads did not swap the module.
  EXPECT_EQ(answer(lib), 42);
}

TEST(DynamicLibrary, MissingOrNullPathFails) {
  DynamicLibrary lib;
  EXPECT_FALSE(lib.load("/nonexistent/densgate_2021.dll"));
  EXPECT_FALSE(lib.load(nullptr));
  EXPECT_FALSE(lib.isLoaded());
}

TEST(DynamicLibrary, StandInAcceptsWidePathsAndBackslashes) {
  std::string path = SOL_TEST_LIB7;
  // Copies each byte into one UTF-16 unit, which is a correct conversion only for ASCII.
  std::u16string wide(path.begin(), path.end());  // the build path is ASCII
  HMODULE m = LoadLibraryW(wide.c_str());
  ASSERT_NE(m, nullptr);
  auto fn = reinterpret_cast<AnswerFn>(reinterpret_cast<void*>(GetProcAddress(m, "solTestAnswer")));
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(), 7);
  EXPECT_EQ(GetProcAddress(m, "missing"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // Pairs with the load above, since no DynamicLibrary owns this handle.
  EXPECT_TRUE(FreeLibrary(m));

  // The same path spelled with backslashes must reach the same library.
  std::string back = path;
  for (char& c : back)
    if (c == '/') c = '\\';
  m = LoadLibraryA(back.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(FreeLibrary(m));
}
