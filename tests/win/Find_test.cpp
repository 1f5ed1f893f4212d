// Directory search: entries in byte order of their names (names sharing long prefixes, ending
// inside them, bytes above 0x7F), folders and links to folders marked as folders.
#include <gtest/gtest.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "TempDir.h"

namespace {
// Fills a temporary directory with real files, folders and symbolic links, walks it with
// FindFirstFileA and FindNextFileA, and compares the result with a list sorted by std::string.
// findAll does the walk and returns names and attributes in two vectors, where the same index
// means the same entry. The whole lists are compared, so a missing, extra or misplaced name fails.
// One test works out by hand which names a pattern should match; the other generates a large,
// repeatable set of names.
struct Found {
  std::vector<std::string> names;
  std::vector<DWORD> attributes;
};

// Returns empty lists when the search can't start, so a pattern that fails shows up as a mismatch
// in the caller's comparison.
Found findAll(const std::string& pattern) {
  Found f;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA(pattern.c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return f;
  do {
    f.names.emplace_back(d.cFileName);
    f.attributes.push_back(d.dwFileAttributes);
  } while (FindNextFileA(h, &d));
  // Tells a normal end from a failure part way. It has to be read before FindClose, which may
  // change the last error.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
  FindClose(h);
  return f;
}
}  // namespace

TEST(FindFiles, EntriesComeInByteOrderWithFoldersMarked) {
  const std::string dir = soltest::makeTempDir("find");
  // Byte order puts "Cache_1" first among the cache names ('C' is 0x43, 'c' is 0x63) and the name
  // with 0xC3 after "cache_~", which a signed char comparison would get wrong.
  const std::vector<std::string> files = {
      "cache_0001.kel", "cache_0010.kel", "cache_0002.kel", "cache_0001.kel.bak", "cache_",
      "cache_00",       "cache_0001",     "cache_00010000x", "cache_00010000y",   "cache_00010000",
      "Cache_1",        "cache_\xc3\xa9", "cache_~",         "b"};
  for (const std::string& n : files) std::ofstream(dir + "/" + n) << "x";
  ASSERT_EQ(::mkdir((dir + "/cache_sub").c_str(), 0777), 0);
  ASSERT_EQ(::symlink((dir + "/cache_sub").c_str(), (dir + "/cache_link").c_str()), 0);
  ASSERT_EQ(::symlink((dir + "/b").c_str(), (dir + "/cache_filelink").c_str()), 0);

  std::vector<std::string> all = files;
  for (const char* n : {"cache_sub", "cache_link", "cache_filelink"}) all.emplace_back(n);
  for (const char* pattern : {"/*", "/cache_*", "/CACHE_0001*"}) {
    std::vector<std::string> want;
    // Works out the matches independently of the search by comparing folded prefixes.
    // "/CACHE_0001*" gives the head "CACHE_0001", which picks "cache_0001.kel" and
    // "cache_00010000x" but not "cache_0010.kel".
    for (const std::string& n : all) {
      const std::string p = pattern + 1;
      const std::string head = p.substr(0, p.size() - 1);  // the pattern without its '*'
      std::string lower = n.substr(0, head.size());
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      std::string headLower = head;
      for (char& c : headLower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      // A name shorter than the head gives a shorter string here, so it can't match.
      if (lower == headLower) want.push_back(n);
    }
    if (std::string(pattern) == "/*") {
      // Only the bare "*" has an empty head; the other patterns must not return the dot entries.
      want.emplace_back(".");
      want.emplace_back("..");
    }
    std::sort(want.begin(), want.end());  // std::string orders bytes as unsigned
    const Found f = findAll(dir + pattern);
    EXPECT_EQ(f.names, want) << pattern;
    for (size_t i = 0; i < f.names.size(); ++i) {
      // The link to a folder counts as a folder, while cache_filelink, which points to a file,
      // must come back as a normal file.
      const bool folder = f.names[i] == "cache_sub" || f.names[i] == "cache_link" || f.names[i] == "." ||
                          f.names[i] == "..";
      EXPECT_EQ(f.attributes[i], folder ? DWORD(FILE_ATTRIBUTE_DIRECTORY) : DWORD(FILE_ATTRIBUTE_NORMAL))
          << f.names[i];
    }
  }
}

// Many names of a numbered sequence with a shared prefix, gaps, suffixes and some bytes that
// differ only past the first eight after the prefix: still byte order.
TEST(FindFiles, ManyNumberedNamesComeInByteOrder) {
  const std::string dir = soltest::makeTempDir("findmany");
  std::vector<std::string> names;
  // A fixed seed, with unsigned arithmetic that wraps in a defined way, gives the same names on
  // every run.
  unsigned r = 12345;
  for (int i = 0; i < 1500; ++i) {
    r = r * 1103515245u + 12345u;
    std::string n = "frame_" + std::to_string(r % 100000);
    if (r & 0x100) n += ".kel";
    if ((r & 0x3000) == 0x3000) n += "_" + std::to_string((r >> 16) % 7);
    // Puts seven zeros after the prefix: "frame_123" becomes "frame_0000000123", so such names
    // differ only late.
    if ((r & 0xC000) == 0xC000) n = "frame_0000000" + n.substr(6);
    names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  // The generator can repeat a name, but a directory holds it once. unique only drops neighbours,
  // hence the sort before it.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& n : names) std::ofstream(dir + "/" + n) << "x";
  EXPECT_EQ(findAll(dir + "/frame_*").names, names);
}
