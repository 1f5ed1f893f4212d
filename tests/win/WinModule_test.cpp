// GetModuleHandleExW by address and GetModuleFileNameW: the main program and a shared library
// are found by an address inside them, and their paths come back whole or reported cut.
#include <gtest/gtest.h>
#include <gnu/libc-version.h>
#include <unistd.h>
#include <string>
#include <windows.h>

namespace {

std::string narrow(const WCHAR* w) {
  std::string s;
  for (; *w; ++w) s += char(*w);  // the test paths are ASCII
  return s;
}

std::string exePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

const DWORD kFlags =
    GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;

TEST(WinModule, FindsTheMainProgramByAddress) {
  HMODULE h = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(kFlags, reinterpret_cast<LPCWSTR>(&exePath), &h));
  ASSERT_NE(h, nullptr);
  WCHAR path[4096];
  DWORD n = GetModuleFileNameW(h, path, 4096);
  EXPECT_EQ(narrow(path), exePath());
  EXPECT_EQ(n, DWORD(exePath().size()));
  // Null names the main program too.
  ASSERT_GT(GetModuleFileNameW(nullptr, path, 4096), 0u);
  EXPECT_EQ(narrow(path), exePath());
}

TEST(WinModule, FindsASharedLibraryByAddress) {
  HMODULE h = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(kFlags, reinterpret_cast<LPCWSTR>(&gnu_get_libc_version), &h));
  WCHAR path[4096];
  ASSERT_GT(GetModuleFileNameW(h, path, 4096), 0u);
  std::string p = narrow(path);
  EXPECT_EQ(p[0], '/');
  EXPECT_NE(p.find("libc.so"), std::string::npos) << p;
}

TEST(WinModule, CutPathIsReported) {
  const std::string full = exePath();
  WCHAR path[8];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, path, 8), 8u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(narrow(path), full.substr(0, 7));
}

TEST(WinModule, OnlyTheAddressFormIsKnown) {
  HMODULE h = reinterpret_cast<HMODULE>(1);
  EXPECT_FALSE(GetModuleHandleExW(0, u"volgate", &h));
  EXPECT_EQ(h, nullptr);
  EXPECT_FALSE(GetModuleHandleExW(kFlags, reinterpret_cast<LPCWSTR>(&exePath), nullptr));
}

}  // namespace
