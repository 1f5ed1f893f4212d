// PNG and OpenEXR files read back equal to the buffers they were written from; bad paths and
// damaged files fail.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>
#include <lumostub/ImageFiles.h>
#include "TempDir.h"

using namespace lumostub;

namespace {
// Needs a width and height of at least 2, since the ramps divide by w - 1 and h - 1. The third
// channel runs from 1.5 down to -0.5 across a row, and alpha from 0.25 to 0.75 down the image.
std::vector<float> gradient(int w, int h) {
  std::vector<float> px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* p = &px[(size_t(y) * w + x) * 4];
      p[0] = float(x) / (w - 1);
      p[1] = float(y) / (h - 1);
      p[2] = 1.5f - p[0] * 2;  // runs past both ends: clamped in the PNG, kept in the EXR
      p[3] = 0.25f + 0.5f * p[1];
    }
  return px;
}
}  // namespace

TEST(ImageFiles, SrgbCodesOfKnownValues) {
  EXPECT_EQ(linearToSrgb8(0.0f), 0);
  EXPECT_EQ(linearToSrgb8(-1.0f), 0);
  EXPECT_EQ(linearToSrgb8(1.0f), 255);
  EXPECT_EQ(linearToSrgb8(7.0f), 255);
  EXPECT_EQ(linearToSrgb8(0.5f), 188);        // 1.055 * 0.5^(1/2.4) - 0.055 = 0.7354
  EXPECT_EQ(linearToSrgb8(0.0031308f), 10);   // 12.92 * 0.0031308 = 0.04045
  EXPECT_EQ(linearToSrgb8(0.18f), 118);       // 0.4614
}

TEST(ImageFiles, PngReadsBackAsTheEncodedBuffer) {
  const std::string dir = soltest::makeTempDir("img");
  const int w = 17, h = 9;
  std::vector<float> px = gradient(w, h);
  const std::string path = dir + "/beauty.png";
  std::string error;
  ASSERT_TRUE(writePng(path, ImageView{w, h, px.data()}, &error)) << error;
  int rw = 0, rh = 0;
  std::vector<unsigned char> back;
  ASSERT_TRUE(readPng(path, rw, rh, back));
  ASSERT_EQ(rw, w);
  ASSERT_EQ(rh, h);
  // Colour goes through the sRGB curve, but every fourth value is alpha, which is only clamped and
  // scaled: 0.25 * 255 = 63.75 is stored as 64. Comparing in buffer order also proves that rows
  // are not flipped.
  for (size_t i = 0; i < px.size(); ++i) {
    const float v = px[i];
    const int expect = i % 4 == 3 ? int(std::lround(std::fmin(1.0f, std::fmax(0.0f, v)) * 255)) : linearToSrgb8(v);
    ASSERT_EQ(back[i], expect) << "byte " << i;
  }
}

TEST(ImageFiles, ExrReadsBackEqualFloats) {
  const std::string dir = soltest::makeTempDir("img");
  const int w = 13, h = 7;
  std::vector<float> px = gradient(w, h);
  // Values 5 and 6 are the green and blue of the second pixel. 1e6 is beyond the largest half
  // float, 65504, so the exact comparison below holds only if full floats are stored and negative
  // values are not clamped.
  px[5] = 1e6f;
  px[6] = -3.25f;
  const std::string path = dir + "/element.exr";
  ASSERT_TRUE(writeExr(path, ImageView{w, h, px.data()}));
  int rw = 0, rh = 0;
  std::vector<float> back;
  ASSERT_TRUE(readExr(path, rw, rh, back));
  ASSERT_EQ(rw, w);
  ASSERT_EQ(rh, h);
  EXPECT_EQ(back, px);
}

TEST(ImageFiles, FailuresAreReported) {
  const std::string dir = soltest::makeTempDir("img");
  std::vector<float> px(16, 0.5f);
  std::string error;
  // A missing directory must give false together with an error text. The error argument is
  // optional, as the calls for an empty image and for null pixels show.
  EXPECT_FALSE(writePng(dir + "/no/such/dir/a.png", ImageView{2, 2, px.data()}, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(writeExr(dir + "/no/such/dir/a.exr", ImageView{2, 2, px.data()}, &error));
  EXPECT_FALSE(writePng(dir + "/a.png", ImageView{0, 2, px.data()}));
  EXPECT_FALSE(writeExr(dir + "/a.exr", ImageView{2, 2, nullptr}));
  // The readers must judge the content: this file exists and opens, but holds no image.
  const std::string junk = dir + "/junk";
  std::ofstream(junk) << "not an image";
  int w, h;
  std::vector<unsigned char> b8;
  std::vector<float> bf;
  EXPECT_FALSE(readPng(junk, w, h, b8));
  EXPECT_FALSE(readExr(junk, w, h, bf));
  EXPECT_FALSE(readPng(dir + "/missing.png", w, h, b8));
}

TEST(ImageFiles, RenderFilesNameTheBeautyAndEachElement) {
  const std::string dir = soltest::makeTempDir("img");
  std::vector<float> beauty = gradient(4, 3), a = gradient(4, 3), b(4 * 3 * 4, 2.5f);
  const std::string stem = dir + "/frame";
  // The beauty goes to stem.png and stem.exr, and each element to an .exr named after it. Spaces
  // and slashes in an element's name become underscores, so "light select/1" ends in
  // _light_select_1.exr; a slash left in would point into another directory.
  ASSERT_TRUE(writeRenderFiles(stem, ImageView{4, 3, beauty.data()},
                               {{"Diffuse", ImageView{4, 3, a.data()}}, {"light select/1", ImageView{4, 3, b.data()}}}));
  int w, h;
  std::vector<unsigned char> b8;
  std::vector<float> back;
  EXPECT_TRUE(readPng(stem + ".png", w, h, b8));
  ASSERT_TRUE(readExr(stem + ".exr", w, h, back));
  EXPECT_EQ(back, beauty);
  ASSERT_TRUE(readExr(stem + "_Diffuse.exr", w, h, back));
  EXPECT_EQ(back, a);
  ASSERT_TRUE(readExr(stem + "_light_select_1.exr", w, h, back));
  EXPECT_EQ(back, b);
  std::string error;
  // The list of elements is empty here, so the failure comes from the beauty files alone.
  EXPECT_FALSE(writeRenderFiles(dir + "/missing/frame", ImageView{4, 3, beauty.data()}, {}, &error));
  EXPECT_FALSE(error.empty());
}
