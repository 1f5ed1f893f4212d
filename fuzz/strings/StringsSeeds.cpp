// Writes the seed inputs of strings_fuzz into the folder given as the first argument: a size
// byte followed by UTF-8 text, escapes, or string records.
#include <string>

#include "SeedFolder.h"

namespace {
std::string rec(unsigned n, const std::string& body) {
  std::string r;
  for (int i = 0; i < 4; ++i) r += static_cast<char>((n >> (8 * i)) & 0xFF);
  return r + body;
}
}  // namespace

int main(int argc, char** argv) {
  const char* folder = fuzzseeds::folderArgument(argc, argv);
  if (!folder) return 2;
  const std::string seeds[] = {
      std::string("\x05" "A\xC3\xA9"),
      std::string("\x02" "A\xC3"),
      std::string("\x07\xC0\x80\xED\xA0\x80\xF4\x80\x80\x80"),
      std::string("\x09\xF0\x9F\x98\x80 path\\to\\file.kel"),
      std::string("\x03") + rec(3, "abc") + rec(0, "") + rec(2, "de"),
      std::string("\x01") + rec(0xFFFFFFFFu, "abc"),
      std::string("\x04") + rec(0x7FFFFFFFu, "abc"),
      std::string("\x06") + rec(1000, "abc"),
      std::string("\x08" "=\xD8=\xDE" "A\x00\xC0\xDB\x41\xDC", 11),
  };
  fuzzseeds::SeedFolder out(folder);
  for (const std::string& s : seeds)
    if (!out.write(s)) return 1;
  return 0;
}
