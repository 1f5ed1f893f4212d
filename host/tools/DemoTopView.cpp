// The top view: smoke cell values of the middle slice through the host's loader, scaled up, with
// the particles marked, written as PNG by the renderer stand-in.
#include "DemoTopView.h"

#include <algorithm>
#include <cmath>

#include <lumostub/ImageFiles.h>
#include "DemoHostGrid.h"

namespace demo {

bool writeTopView(const std::string& path, const HostGrid& grid, const std::vector<Point3>& particles,
                  std::string* error) {
  const int* res = grid.resolution();
  // The upper limit on x and y keeps the picture at 16384 pixels a side or less.
  if (!grid.loaded() || res[0] < 1 || res[1] < 1 || res[2] < 1 || res[0] > 1024 || res[1] > 1024) {
    if (error) *error = "no grid to show";
    return false;
  }
  const int w = res[0] * kTopViewCellPixels, h = res[1] * kTopViewCellPixels;
  // Filling with 1 sets alpha once; the loops below write only red, green and blue.
  std::vector<float> rgba(size_t(w) * size_t(h) * 4, 1.0f);
  const float z = float(res[2] / 2);
  for (int y = 0; y < res[1]; ++y)
    for (int x = 0; x < res[0]; ++x) {
      const float s = std::clamp(grid.sample(Point3(float(x), float(y), z), 2), 0.0f, 1.0f);
      // The y axis is flipped: with 16 cells, y = 15 starts at pixel row 0 and y = 0 at row 240.
      const int row0 = (res[1] - 1 - y) * kTopViewCellPixels, col0 = x * kTopViewCellPixels;
      for (int r = row0; r < row0 + kTopViewCellPixels; ++r)
        for (int c = col0; c < col0 + kTopViewCellPixels; ++c) {
          float* p = &rgba[(size_t(r) * size_t(w) + size_t(c)) * 4];
          p[0] = p[1] = p[2] = s;
        }
    }
  // Cell i spans grid coordinates i - 0.5 to i + 0.5.
  for (const Point3& world : particles) {
    const Point3 g = grid.toGrid(world);
    // The half cell puts a whole grid coordinate in the middle of its square: g.y = 0 of 16 cells
    // gives 248, the middle of rows 240 to 255.
    const float cx = (g.x + 0.5f) * kTopViewCellPixels, cy = (float(res[1]) - 0.5f - g.y) * kTopViewCellPixels;
    // Written as a negated test so that a NaN position is skipped as well.
    if (!(cx >= 0.0f && cx < float(w) && cy >= 0.0f && cy < float(h))) continue;
    // The mark is centred on the pixel, and the loops cut it off at the picture's edges.
    const int c0 = int(std::floor(cx)) - kTopViewMark / 2, r0 = int(std::floor(cy)) - kTopViewMark / 2;
    for (int r = std::max(r0, 0); r < std::min(r0 + kTopViewMark, h); ++r)
      for (int c = std::max(c0, 0); c < std::min(c0 + kTopViewMark, w); ++c) {
        float* p = &rgba[(size_t(r) * size_t(w) + size_t(c)) * 4];
        p[0] = 1.0f;
        p[1] = 0.25f;
        p[2] = 0.0f;
      }
  }
  return lumostub::writePng(path, lumostub::ImageView{w, h, rgba.data()}, error);
}

}  // namespace demo
