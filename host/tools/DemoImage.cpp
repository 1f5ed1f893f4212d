// The demo image: the sample shader fill, a camera that frames the grid's world box from the
// front and a little above, one distant light from the upper left, rows on every thread of the
// registered manager, then the PNG.
#include "DemoImage.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include <lumostub/ImageFiles.h>
#include "DemoProgress.h"
#include "SampleShaderFill.h"
#include "VolumeCamera.h"
#include "VolumeImageRender.h"

namespace demo {

namespace {

// The demo's shader: the pre-render passes report into one progress callback.
class DemoShader : public VolumeShader {
 public:
  DemoProgress progress;
  int64_t lastTotal = 0;

  LumoUtils::ProgressCallback* startProgress() override { return &progress; }
  void setProgressText(const char* text) override { progress.setTitle(text); }
  void endProgress() override { lastTotal = progress.getTotal(); }
};

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The lighting preparation's self-illumination pass on every thread, with its line.
void prepareSelfIllumination(DemoShader& shader, float multiplier) {
  if (!shader.renderParams.selfIllumLookup || !shader.renderChannels[VolumeShader::kSlotEmission].isPresent())
    return;
  const auto start = std::chrono::steady_clock::now();
  shader.progress.clearTotal();
  const bool cancelled = shader.calcSelfIllumination(shader.renderParams.gridreduct, multiplier, -1);
  const double ms = msSince(start);
  if (cancelled || !shader.selfIllumMap.isPresent()) {
    std::printf("self-illumination: no map (%s, %.0f ms)\n", cancelled ? "cancelled" : "no source cell", ms);
    return;
  }
  std::printf("self-illumination: %lld source cells, map %d x %d x %d, %.0f ms\n", (long long)shader.lastTotal,
              shader.selfIllumMapSize[0], shader.selfIllumMapSize[1], shader.selfIllumMapSize[2], ms);
}

}  // namespace

bool renderFrameImage(SolvaneFrameData& frame, const std::string& path, bool shortRun) {
  const int w = shortRun ? kShortImageWidth : kImageWidth, h = shortRun ? kShortImageHeight : kImageHeight;
  const auto start = std::chrono::steady_clock::now();
  host::SampleShaderFill fill;
  DemoShader shader;
  if (!fill.fill(shader, frame)) {
    std::fprintf(stderr, "image: the frame has no grid to render\n");
    return false;
  }
  prepareSelfIllumination(shader, kSelfIllumMultiplier);
  LumoUtils::Transform g2w;
  shader.getGridToWorld(0.0f, g2w);
  LumoUtils::Vector corners[8];
  for (int i = 0; i < 8; ++i) {
    const LumoUtils::Vector& lo = shader.gridBox.pmin;
    const LumoUtils::Vector& hi = shader.gridBox.pmax;
    const LumoUtils::Vector g((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
    const LumoUtils::Vector* c = g2w.m.f;
    corners[i] = LumoUtils::Vector(c[0].x * g.x + c[1].x * g.y + c[2].x * g.z + g2w.offs.x,
                                   c[0].y * g.x + c[1].y * g.y + c[2].y * g.z + g2w.offs.y,
                                   c[0].z * g.x + c[1].z * g.y + c[2].z * g.z + g2w.offs.z);
  }
  const host::VolumeCamera camera = host::VolumeCamera::framing(
      corners, 8, LumoUtils::Vector(0.0f, 1.0f, -0.3f), LumoUtils::Vector(0.0f, 0.0f, 1.0f), 30.0f, w, h);
  host::DistantLight light;
  light.colour = LumoUtils::Color(1.0f, 0.95f, 0.9f);
  light.towardLight = LumoUtils::Vector(-0.6f, -0.5f, 1.0f);
  host::VolumeImageRender render(shader, camera, light, LumoUtils::Color(0.02f, 0.025f, 0.04f));
  std::vector<float> rgba;
  const bool rendered = render.render(-1, rgba);
  const int threads = render.threadCount;
  shader.release();
  std::string error;
  if (!rendered || !lumostub::writePng(path, lumostub::ImageView{w, h, rgba.data()}, &error)) {
    std::fprintf(stderr, "image: %s not written: %s\n", path.c_str(), rendered ? error.c_str() : "no render jobs");
    return false;
  }
  const double ms = msSince(start);
  std::printf("image: %s (%d x %d, %d threads, %.0f ms)\n", path.c_str(), w, h, threads, ms);
  return true;
}

}  // namespace demo
