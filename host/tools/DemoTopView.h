// The operators' picture: a top view of one frame, the smoke channel's middle slice with the
// particles on it, written with the renderer stand-in's PNG writer.
#pragma once
#include <string>
#include <vector>
#include <max/point3.h>

namespace demo {

class HostGrid;

// Pixels per cell, and the particles' mark (a square of this many pixels a side).
constexpr int kTopViewCellPixels = 16;
constexpr int kTopViewMark = 3;

// Cell (x, y) of slice z = resolution z / 2 fills a square of kTopViewCellPixels in grey, its
// smoke clamped to 0..1; image rows run from the largest y down. Each particle (world
// positions) inside the slice's x-y extent is an orange mark centred on its grid x, y. False,
// with the reason in error, when the grid has no frame or the file cannot be written.
bool writeTopView(const std::string& path, const HostGrid& grid, const std::vector<Point3>& particles,
                  std::string* error);

}  // namespace demo
