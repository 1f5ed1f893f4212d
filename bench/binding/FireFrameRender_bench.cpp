// Nanoseconds per pixel of the sample fire's last frame through the renderer stand-in and the
// volume primitive (one hit per visible sample, shaded from the ray's record), beside the host
// camera marching the same rays through the same frame with marchRay; one thread and all
// threads, and the ratios (the binding's overhead).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <lumo/VectorMath.h>
#include <lumostub/Renderer.h>

#include "DefaultThreadCount.h"
#include "DemoSequences.h"
#include "GlobalThreadManager.h"
#include "SampleShaderFill.h"
#include "TPFrameLoader.h"
#include "TempDir.h"
#include "VolumeCamera.h"
#include "VolumeImageRender.h"
#include "VolumeRenderBegin.h"
#include "WinThreadManager.h"
#include "cache/SolvaneFrameData.h"
#include "lumo/VolumeShaderLumo.h"

namespace {

using LumoUtils::Vector;

// Both benchmarks divide by this pixel count (160 x 120 = 19200) and frame the camera for this
// size, so their figures compare like for like.
constexpr int kWidth = 160, kHeight = 120;
constexpr float kFovDegrees = 30.0f;
// kView and kUp go to framing(). kTowardLight points from the volume to the light, so
// BM_HostCamera uses it as it stands and BM_Renderer negates it.
const Vector kView(0.0f, 1.0f, -0.3f), kUp(0.0f, 0.0f, 1.0f), kTowardLight(-0.6f, -0.5f, 1.0f);

// The second index is the benchmark's own argument. A zero stays where a run was filtered out or
// skipped, and main() tests the host entry for that before it divides.
double nsPerPixel[2][2] = {{0, 0}, {0, 0}};  // [renderer, host camera][one thread, all]

// The fire frame, loaded once.
struct Fire {
  // The frame is released through this loader in the destructor's body, which runs before the
  // members are destroyed, so the loader is still alive then.
  host::TPFrameLoader loader;
  SolvaneFrameData* frame = nullptr;
  Fire() {
    const std::string dir = soltest::makeTempDir("fire_bench");
    // Frame 7 is the last of the eight written. If writing fails, or loading leaves the pointer
    // null, both benchmarks skip with an error instead of timing nothing.
    if (demo::writeFireSequence(dir, 8))
      loader.loadFrame(&frame, 7, (dir + "/fire_####.kel").c_str(), nullptr, true, true, false, false, false);
  }
  ~Fire() {
    if (frame) loader.releaseFrame(frame);
  }
};

// The function-local static loads on the first call, and every later call, from either benchmark,
// gets the same frame.
Fire& fire() {
  static Fire f;
  return f;
}

// Both benchmarks take their camera from here, which is what makes their rays the same. The shader
// must be filled first, because gridBox and the grid-to-world transform are read from it.
host::VolumeCamera framing(const VolumeShader& shader) {
  LumoUtils::Transform g2w;
  shader.getGridToWorld(0.0f, g2w);
  Vector corners[8];
  for (int i = 0; i < 8; ++i) {
    const Vector& lo = shader.gridBox.pmin;
    const Vector& hi = shader.gridBox.pmax;
    // Bits 0, 1 and 2 of i choose low or high on x, y and z: i = 5 (binary 101) gives hi.x, lo.y,
    // hi.z, and the eight values give the eight corners.
    const Vector g((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
    const Vector* c = g2w.m.f;
    // The three vectors of the matrix act as the images of the grid axes: each is scaled by one
    // grid coordinate, and the offset is added last.
    corners[i] = Vector(c[0].x * g.x + c[1].x * g.y + c[2].x * g.z + g2w.offs.x,
                        c[0].y * g.x + c[1].y * g.y + c[2].y * g.z + g2w.offs.y,
                        c[0].z * g.x + c[1].z * g.y + c[2].z * g.z + g2w.offs.z);
  }
  return host::VolumeCamera::framing(corners, 8, kView, kUp, kFovDegrees, kWidth, kHeight);
}

// Argument 0 means one thread and any other value the default count, raised to at least 1 so that
// the render calls never get zero threads.
int threadsOf(const benchmark::State& state) { return state.range(0) ? std::max(1, getDefaultThreadCount()) : 1; }

// The order matters: the grid is filled before the camera is framed, and camera, light and
// settings are in place before beginVolumeRender. The teardown runs the other way, ending with the
// shader's release.
void BM_Renderer(benchmark::State& state) {
  if (!fire().frame) return state.SkipWithError("no fire frame");
  const int threads = threadsOf(state);
  VolumeShaderLumo shader;
  host::SampleShaderFill fill;
  if (!fill.fill(shader, *fire().frame)) return state.SkipWithError("no grid");
  const host::VolumeCamera framed = framing(shader);
  // Identity instance transforms leave the volume where framing() measured its corners. The motion
  // box is computed after they are set.
  const LumoUtils::Transform id = VolumeShader::identityTransform();
  shader.shadeInst.setTransforms(id, id);
  shader.computeMotionBBox(false);
  lumostub::Renderer r;
  r.settings().imageWidth = kWidth;
  r.settings().imageHeight = kHeight;
  r.settings().numThreads = threads;
  // The host camera's stop: no more samples once the transmittance is below stoptransp.
  r.settings().transparencyCutoff = shader.renderParams.stoptransp;
  lumostub::CameraSetup cam;
  cam.position = framed.position();
  cam.target = framed.position() + framed.viewAxis();
  cam.up = kUp;
  // The angle is widened from the image height to its width and given in radians: tan(15 degrees)
  // x 160 / 120 is about 0.357, whose arc tangent doubled is about 0.686, or 39.3 degrees across
  // for 30 degrees down.
  cam.fov = 2.0f * std::atan(std::tan(kFovDegrees * 0.5f * 3.14159265f / 180.0f) * float(kWidth) / float(kHeight));
  cam.aspect = float(kWidth) / float(kHeight);
  r.setCamera(cam);
  lumostub::DistantLight light;
  light.direction = Vector(-kTowardLight.x, -kTowardLight.y, -kTowardLight.z);
  r.addLight(light);
  host::beginVolumeRender(shader, &r.core(), threads);
  r.addGenerator(&shader.geomGenerator);
  LumoUtils::ThreadManager* tm = SOLUtils::getGlobalThreadManager();
  r.render(tm, threads);  // fills the light cache
  // The clock starts after the first render, so the cost of filling the cache stays out of the
  // figure.
  const auto t0 = std::chrono::steady_clock::now();
  int64_t renders = 0;
  for (auto _ : state) {
    r.render(tm, threads);
    ++renders;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // One render in 0.0192 s would give 0.0192 x 1e9 / 19200 = 1000 ns per pixel. The library may
  // call this function again with more iterations, and the last call's figure stays.
  nsPerPixel[0][state.range(0)] = s * 1e9 / double(renders * kWidth * kHeight);
  // The renderer holds a pointer to a member of the shader, so the generator is taken out before
  // the shader is ended and released.
  r.removeGenerator(&shader.geomGenerator);
  host::endVolumeRender(shader);
  shader.release();
}

// The same frame, fill and framing as BM_Renderer, but with the plain VolumeShader and no renderer
// around it, so the difference between the two is the binding's share.
void BM_HostCamera(benchmark::State& state) {
  if (!fire().frame) return state.SkipWithError("no fire frame");
  const int threads = threadsOf(state);
  VolumeShader shader;
  host::SampleShaderFill fill;
  if (!fill.fill(shader, *fire().frame)) return state.SkipWithError("no grid");
  const host::VolumeCamera camera = framing(shader);
  host::DistantLight light;
  light.towardLight = kTowardLight;
  host::VolumeImageRender render(shader, camera, light, LumoUtils::Color(0.0f));
  std::vector<float> rgba;
  render.render(threads, rgba);  // fills the light cache
  const auto t0 = std::chrono::steady_clock::now();
  int64_t renders = 0;
  for (auto _ : state) {
    render.render(threads, rgba);
    ++renders;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  nsPerPixel[1][state.range(0)] = s * 1e9 / double(renders * kWidth * kHeight);
  shader.release();
}

// Wall time is used because the threaded runs do their work on other threads, which the calling
// thread's processor time would miss.
BENCHMARK(BM_HostCamera)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Renderer)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  LumoUtils::ThreadManager* tm = LumoUtils::createWinThreadManager();
  // This must come before the benchmarks run, since BM_Renderer fetches the manager through the
  // global accessor.
  SOLUtils::setGlobalThreadManager(tm);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nns per pixel (%d x %d)   one thread   %d threads\n", kWidth, kHeight, std::max(1, getDefaultThreadCount()));
  std::printf("host camera            %-12.0f %.0f\n", nsPerPixel[1][0], nsPerPixel[1][1]);
  std::printf("renderer + primitive   %-12.0f %.0f\n", nsPerPixel[0][0], nsPerPixel[0][1]);
  // A host figure of zero means that run is missing, and its ratio is left out rather than divided
  // by zero.
  for (int k = 0; k < 2; ++k)
    if (nsPerPixel[1][k] > 0)
      std::printf("ratio, %s   %.2f\n", k ? "all threads" : "one thread ", nsPerPixel[0][k] / nsPerPixel[1][k]);
  benchmark::Shutdown();
  // The global reference is dropped before the manager it refers to is destroyed.
  SOLUtils::releaseGlobalThreadManager();
  LumoUtils::destroyWinThreadManager(tm);
  return 0;
}
