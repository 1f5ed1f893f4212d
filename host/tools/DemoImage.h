// The demo's picture sizes: the full and the short run.
#pragma once

namespace demo {

constexpr int kImageWidth = 480, kImageHeight = 360;
constexpr int kShortImageWidth = 120, kShortImageHeight = 90;

}  // namespace demo
