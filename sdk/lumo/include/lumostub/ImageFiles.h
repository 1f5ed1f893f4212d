// Image files of the renderer stand-in: the beauty image as 8-bit sRGB PNG (libpng) and float
// images as OpenEXR, and readers for both. Pixels are float RGBA rows from the top.
#pragma once
#include <string>
#include <vector>

namespace lumostub {

struct ImageView {
  int width = 0;
  int height = 0;
  const float* rgba = nullptr;  // width * height * 4 floats
};

// One linear value to an 8-bit sRGB code (clamped to [0, 1]).
unsigned char linearToSrgb8(float v);

// False (with a message in error) when the file cannot be written.
bool writePng(const std::string& path, const ImageView& image, std::string* error = nullptr);
bool writeExr(const std::string& path, const ImageView& image, std::string* error = nullptr);

// A render's files: stem.png and stem.exr for the beauty image, stem_<name>.exr per element
// (characters other than letters, digits, '-' and '_' in a name become '_'). Stops at the
// first file that cannot be written.
struct NamedImage {
  std::string name;
  ImageView image;
};
bool writeRenderFiles(const std::string& stem, const ImageView& beauty,
                      const std::vector<NamedImage>& elements, std::string* error = nullptr);

// Read back: PNG as its 8-bit RGBA codes, EXR as float RGBA. False on any failure.
bool readPng(const std::string& path, int& width, int& height, std::vector<unsigned char>& rgba8);
bool readExr(const std::string& path, int& width, int& height, std::vector<float>& rgba);

}  // namespace lumostub
