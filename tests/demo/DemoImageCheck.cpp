// The demo check's image reader: the PNG and the EXR beside it have the size asked for, and the
// PNG shows more than background (pixels that differ from its top-left corner, which the camera
// frames as empty ground).
//   demo_image_check PNG WIDTH HEIGHT
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <lumostub/ImageFiles.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PNG WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  const std::string png = argv[1];
  const int wantW = std::atoi(argv[2]), wantH = std::atoi(argv[3]);
  int w = 0, h = 0;
  std::vector<unsigned char> codes;
  if (!lumostub::readPng(png, w, h, codes) || w != wantW || h != wantH) {
    std::fprintf(stderr, "%s: not a %d x %d PNG\n", png.c_str(), wantW, wantH);
    return 1;
  }
  size_t differ = 0;
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
    for (int k = 0; k < 3; ++k)
      if (std::abs(int(codes[i * 4 + size_t(k)]) - int(codes[size_t(k)])) > 8) {
        ++differ;
        break;
      }
  if (differ < size_t(w) * size_t(h) / 100) {
    std::fprintf(stderr, "%s: all background (%zu pixels differ from the corner)\n", png.c_str(), differ);
    return 1;
  }
  const std::string exr = png.substr(0, png.size() - 4) + ".exr";
  std::vector<float> rgba;
  if (!lumostub::readExr(exr, w, h, rgba) || w != wantW || h != wantH) {
    std::fprintf(stderr, "%s: not a %d x %d EXR\n", exr.c_str(), wantW, wantH);
    return 1;
  }
  std::printf("images checked: %s and its EXR, %d x %d, %zu pixels beyond the background\n", png.c_str(), w, h,
              differ);
  return 0;
}
