// Nanoseconds per point of the mesher cameras' three operations (projection, image ray,
// axis-plane hit) over 10^6 mesher-space points, for the default camera, for each renderer
// camera model with its approximator reached from mesher space through the inverse mesher
// transform, and for the physical, dome and override cameras (one per renderer camera type
// with a model) through the mesher camera interface. The peer maps the same points through one
// 4x3 transform and a divide.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "max/cameras/CameraMath.h"
#include "max/cameras/CylindricCamera.h"
#include "max/cameras/FishEyeCamera.h"
#include "max/cameras/MapToScreenApproximatorCylinder.h"
#include "max/cameras/MapToScreenApproximatorSphere.h"
#include "max/cameras/MesherCameraDefault.h"
#include "max/cameras/MesherCameraFactory.h"
#include "max/cameras/MesherCameraLumoDome.h"
#include "max/cameras/MesherCameraPhysical.h"
#include "max/cameras/OrthoCamera.h"
#include "max/cameras/PanoramaCamera.h"
#include "max/cameras/PinholeCamera.h"
#include "max/cameras/SphereCamera.h"
#include "max/cameras/WarpedSphereCamera.h"

using LumoUtils::Vector;
using namespace cammath;

namespace {

const size_t kPoints = 1000000;
const int kW = 1920, kH = 1080;
const float kFov = 1.2f;

// Mesher space: rotated about z, scaled by 2 and moved.
Matrix43 mesherTransform() {
  // The factor 2 goes into the cosine and sine, so the first two axis vectors have length 2 like
  // the third. The world origin lands on (10, -4, 1).
  const float c = std::cos(0.4f) * 2, s = std::sin(0.4f) * 2;
  return Matrix43{{Vector(c, s, 0), Vector(-s, c, 0), Vector(0, 0, 2), Vector(10, -4, 1)}};
}

MesherView benchView() {
  const Matrix43 m = mesherTransform();
  MesherView v;
  v.width = kW;
  v.height = kH;
  // The camera looks along +y and slightly down. right has no y or z part and dir no x part, so
  // they are perpendicular, and their cross product is (0, 0.3, 1) before normalising, which
  // points upwards.
  const Vector dir = normalise(Vector(0, 1, -0.3f)), right(1, 0, 0);
  v.setFrame(Vector(0, 0, 5), dir, normalise(cross(right, dir)), right, m);
  v.setMesherTransform(m);
  v.setFovKeepAspect(kFov);
  return v;
}

// Inputs shared by all the benchmarks, drawn once from a fixed seed so that every camera gets the
// same work. The pixels are drawn independently and are not the projections of the points.
struct Data {
  std::vector<Vector> points;            // mesher space, in front of the camera
  std::vector<std::pair<float, float>> pixels;
  Data() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1), d(2, 200), px(0, kW), py(0, kH);
    const MesherView v = benchView();
    for (size_t i = 0; i < kPoints; ++i) {
      // t is the depth along the view direction, and the sideways offsets grow with it: at t = 100
      // a point lies at most 50 to the side and 30 up or down. A flat image 1.2 radians wide
      // reaches tan(0.6) = 0.68 to the side and, at 1080/1920, 0.38 upwards, so offsets of 0.5 and
      // 0.3 stay inside it.
      const float t = d(rng);
      const Vector w = add(v.position, scale(add(v.direction, add(scale(v.right, 0.5f * u(rng)),
                                                                   scale(v.up, 0.3f * u(rng)))), t));
      points.push_back(v.mesherTransform.mapPoint(w));
      pixels.emplace_back(px(rng), py(rng));
    }
  }
};

// The benchmarks fetch this before their timed loops, so generating the million points on first
// use is not measured.
Data& data() {
  static Data d;
  return d;
}

// One camera under test, seen from mesher space.
class Subject {
 public:
  // The subjects are held and deleted through pointers to this base class, so the destructor has
  // to be virtual for their cameras to be released.
  virtual ~Subject() = default;
  virtual Vector project(const Vector& p) const = 0;
  virtual Vector direction(float x, float y) const = 0;
  virtual bool hit(float x, float y, float value, int axis, Vector& out) const = 0;
};

class DefaultSubject : public Subject {
 public:
  DefaultSubject() { cam.setup(benchView()); }
  Vector project(const Vector& p) const override { return cam.mapToScreen(p); }
  Vector direction(float x, float y) const override { return cam.screenToWorldDir(x, y); }
  bool hit(float x, float y, float value, int axis, Vector& out) const override {
    return cam.intersectAxisPlane(x, y, value, axis, out);
  }
  MesherCameraDefault cam;
};

// A mesher camera called through its interface, as the host calls it.
class MesherSubject : public Subject {
 public:
  // Takes over ownership: the pointer comes from new or from the factory and is deleted with this
  // subject, so no one else may delete it.
  explicit MesherSubject(MesherCamera* cam) : cam(cam) {}
  ~MesherSubject() override { delete cam; }
  Vector project(const Vector& p) const override { return cam->mapToScreen(p); }
  Vector direction(float x, float y) const override { return cam->screenToWorldDir(x, y); }
  bool hit(float x, float y, float value, int axis, Vector& out) const override {
    return cam->intersectAxisPlane(x, y, value, axis, out);
  }
  MesherCamera* cam;
};

// A renderer camera model, with an approximator where it has no inverse, reached as a mesher
// camera wrapping it will reach it: world points through the inverse mesher transform.
class ModelSubject : public Subject {
 public:
  ModelSubject(std::unique_ptr<LumoUtils::Camera> model, std::unique_ptr<MapToScreenApproximator> approx)
      : model(std::move(model)), approx(std::move(approx)), view(benchView()) {
    // The parameter of the same name is empty once it has been moved from, hence this-> to reach
    // the member. The frame is given in world space, while the points arriving later are in mesher
    // space.
    this->model->setFrame(view.position, view.direction, view.up, view.right);
  }
  Vector project(const Vector& p) const override {
    const Vector q = view.mesherTransformInverse.mapPoint(p);
    const Vector v = sub(q, view.position);
    float x, y;
    // The approximator works on a unit direction from the camera, whereas the model takes the
    // world point itself. Both fill x and y in pixels.
    if (approx)
      approx->mapToScreen(normalise(v), x, y);
    else
      model->mapToScreen(q, x, y, 0, 0);
    // The third component is the distance from the camera in world units. The mesher transform
    // doubles lengths, so a point 20 away in mesher space gives 10.
    return Vector(x, y, length(v));
  }
  Vector direction(float x, float y) const override {
    LumoUtils::CameraRay r;
    model->getScreenRay(x, y, 0, 0, r, nullptr);
    return view.mesherTransform.mapDirection(r.direction.xyz());
  }
  // The plane is given in mesher space, so the ray is moved there before the two are intersected.
  // A pixel for which the model has no ray counts as a miss, and out is written only on a hit.
  bool hit(float x, float y, float value, int axis, Vector& out) const override {
    LumoUtils::CameraRay r;
    if (!model->getScreenRay(x, y, 0, 0, r, nullptr)) return false;
    const Vector o = view.mesherTransform.mapPoint(r.origin.xyz());
    // Normalising after the mapping removes the scale of 2, so that the parallel test below
    // compares a unit vector's component and t is a distance in mesher space.
    const Vector d = normalise(view.mesherTransform.mapDirection(r.direction.xyz()));
    if (std::fabs(component(d, axis)) < 1e-6f) return false;
    // A ray leaving the camera position starts at z = 2 * 5 + 1 = 11. With a direction z of -0.5
    // and the plane z = 0, t is (0 - 11) / -0.5 = 22.
    const float t = (value - component(o, axis)) / component(d, axis);
    // Written as a negated comparison so that a NaN is rejected together with planes behind the
    // origin.
    if (!(t >= 0)) return false;
    out = add(o, scale(d, t));
    return true;
  }
  std::unique_ptr<LumoUtils::Camera> model;
  std::unique_ptr<MapToScreenApproximator> approx;
  MesherView view;
};

template <class T>
std::unique_ptr<T> make() {
  return std::unique_ptr<T>(new (std::nothrow) T());
}

// Each entry owns its subject and with it the camera. The map sorts by name, and main registers
// the benchmarks in that order.
std::map<std::string, std::unique_ptr<Subject>> subjects() {
  const MesherView v = benchView();
  const float w = kW, h = kH;
  std::map<std::string, std::unique_ptr<Subject>> out;
  out["default"] = std::make_unique<DefaultSubject>();

  auto pin = make<LumoUtils::PinholeCamera>();
  pin->setParams(w, h, kFov, 1, 0, 1, 0, false, 6, 0, 0, 1);
  out["pinhole"] = std::make_unique<ModelSubject>(std::move(pin), nullptr);

  auto ortho = make<LumoUtils::OrthoCamera>();
  ortho->width = w;
  ortho->height = h;
  ortho->orthoWidth = 100;
  // The height follows the image aspect, 100 * 1080 / 1920 = 56.25, which makes the pixels square.
  // The fields are set directly, so the reciprocals below have to be kept in step with width and
  // height.
  ortho->orthoHeight = 100 * h / w;
  ortho->invWidth = 1 / w;
  ortho->invHeight = 1 / h;
  out["ortho"] = std::make_unique<ModelSubject>(std::move(ortho), nullptr);

  auto sphere = make<LumoUtils::SphereCamera>();
  sphere->width = w;
  sphere->height = h;
  sphere->s1 = 0.15915494f / w * kFov;
  // The fmin caps the vertical angle at 3.1415927. Here it is 0.5625 * 1.5707964 * 1.2 = 1.06, so
  // the cap has no effect; it would for a much wider field of view or a tall image.
  sphere->s2 = 0.31830987f / h * std::fmin(h / w * 1.5707964f * kFov, 3.1415927f);
  out["sphere"] = std::make_unique<ModelSubject>(std::move(sphere), nullptr);

  // The approximator gets the same direction, up and right vectors that ModelSubject passes to its
  // model. With another frame, projected pixels would no longer belong to the model's own rays.
  auto sphereApprox = [&](float ax, float ay) {
    auto a = make<MapToScreenApproximatorSphere>();
    a->init(kW, kH, ax, ay, v.direction, v.up, v.right);
    return a;
  };
  auto warped = make<LumoUtils::WarpedSphereCamera>();
  warped->width = w;
  warped->height = h;
  warped->s1 = 0.15915494f / w * kFov;
  warped->s2 = 0.31830987f / h * std::fmin(h / w * 1.5707964f * kFov, 3.1415927f);
  out["warped sphere"] = std::make_unique<ModelSubject>(std::move(warped), sphereApprox(kFov, v.fovV));

  auto pano = make<LumoUtils::PanoramaCamera>();
  pano->width = w;
  pano->height = h;
  pano->s1 = 0.15915494f / w * kFov;
  // The sine is taken of 0.5, half of the vertical angle 1.0 handed to the approximator below, so
  // the two numbers have to change together.
  pano->s2 = std::sin(0.5f) / h;
  out["panorama"] = std::make_unique<ModelSubject>(std::move(pano), sphereApprox(kFov, 1.0f));

  auto cyl = make<LumoUtils::CylindricCamera>();
  cyl->setParams(w, h, kFov, v.fovV, true, 0);
  auto cylApprox = make<MapToScreenApproximatorCylinder>();
  cylApprox->init(kW, kH, kFov, v.fovV, v.direction, v.up, v.right, false);
  out["cylindric"] = std::make_unique<ModelSubject>(std::move(cyl), std::move(cylApprox));

  auto fish = make<LumoUtils::FishEyeCamera>();
  fish->setParams(w, h, kFov, v.fovV, true, 2, 1, 0, 1);
  // The approximator is set up for 1.5 times the view angles, 1.8 instead of 1.2 radians across.
  out["fish-eye"] = std::make_unique<ModelSubject>(std::move(fish), sphereApprox(1.5f * kFov, 1.5f * v.fovV));

  MesherCameraPhysical* physical = new (std::nothrow) MesherCameraPhysical();
  physical->setup(v, 0.05f, -0.03f, 0.02f, 0.04f, 1.2f, 1.0f, 100, 6, 0, 0, 0);
  out["physical"] = std::make_unique<MesherSubject>(physical);
  MesherCameraLumoDome* dome = new (std::nothrow) MesherCameraLumoDome();
  dome->setView(v, false, false);
  out["dome"] = std::make_unique<MesherSubject>(dome);
  // The position in this table is the type number given to the factory. Entries 0 and 4 are blank
  // and the loop below skips them, so a new type needs both its name here and its number in the
  // loop.
  const char* types[] = {"", "sphere", "cylindric", "cylindric ortho", "", "fish-eye", "warped sphere",
                         "ortho", "pinhole", "panorama"};
  for (int type : {1, 2, 3, 5, 6, 7, 8, 9}) {
    MesherCamera* c = createMesherCameraForCameraType(type, v, 100, 1, 2, v.fovV * 57.29578f, true, 2, 1, false, 100,
                                                      nullptr);
    out[std::string("override ") + std::to_string(type) + " " + types[type]] = std::make_unique<MesherSubject>(c);
  }
  return out;
}

void BM_Peer(benchmark::State& state) {
  const std::vector<Vector>& ps = data().points;
  MesherCameraDefault cam;
  cam.setup(benchView());
  // The matrix of the default camera is copied into a local, so the loop measures the bare
  // transform and divide without a virtual call. This is the yardstick for the ns/peer column.
  const Matrix43 m = cam.pixelFrameInverse;
  for (auto _ : state) {
    for (const Vector& p : ps) {
      const Vector a = m.mapPoint(p);
      const float inv = 1.0f / a.z;
      benchmark::DoNotOptimize(a.x * inv);
      benchmark::DoNotOptimize(a.y * inv);
    }
  }
  // The product is formed in 64 bits: with a million points per iteration, 32 bits would overflow
  // after 2147 iterations.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ps.size()));
}

// The subject is borrowed from the map in main. Each call goes through the virtual interface, so
// that dispatch is part of every camera's figure but not of the peer's.
void BM_Project(benchmark::State& state, const Subject* s) {
  const std::vector<Vector>& ps = data().points;
  for (auto _ : state)
    for (const Vector& p : ps) benchmark::DoNotOptimize(s->project(p));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ps.size()));
}

void BM_Direction(benchmark::State& state, const Subject* s) {
  const auto& px = data().pixels;
  for (auto _ : state)
    for (const auto& [x, y] : px) benchmark::DoNotOptimize(s->direction(x, y));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(px.size()));
}

void BM_Hit(benchmark::State& state, const Subject* s) {
  const auto& px = data().pixels;
  for (auto _ : state) {
    for (const auto& [x, y] : px) {
      Vector out;
      // Intersects with the plane z = 0 of mesher space. Rays that miss it return early but still
      // count as items, so the figure is an average over hits and misses.
      benchmark::DoNotOptimize(s->hit(x, y, 0.0f, 2, out));
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(px.size()));
}

// Keeps the point rates so that nanoseconds per point and the ratios print after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // A vector keeps the rates in the order of the runs, which becomes the order of the final table.
  std::vector<std::pair<std::string, double>> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates.emplace_back(r.benchmark_name(), it->second);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The registered benchmarks keep raw pointers into this map, so it has to outlive
  // RunSpecifiedBenchmarks.
  const auto all = subjects();
  benchmark::RegisterBenchmark("Peer/4x3 transform and divide", BM_Peer)->Unit(benchmark::kMillisecond);
  for (const auto& [name, s] : all) {
    benchmark::RegisterBenchmark(("mapToScreen/" + name).c_str(), BM_Project, s.get())->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("screenToWorldDir/" + name).c_str(), BM_Direction, s.get())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("intersectAxisPlane/" + name).c_str(), BM_Hit, s.get())
        ->Unit(benchmark::kMillisecond);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double peer = 0;
  // rfind with position 0 tests for a prefix. A rate of 2.5e8 points per second becomes 1e9 /
  // 2.5e8 = 4 ns per point.
  for (const auto& [name, rate] : reporter.rates)
    if (name.rfind("Peer/", 0) == 0 && rate > 0) peer = 1e9 / rate;
  std::printf("\n%-46s %10s %10s\n", "per point", "ns", "ns/peer");
  for (const auto& [name, rate] : reporter.rates) {
    if (rate <= 0) continue;
    const double ns = 1e9 / rate;
    // The ratio prints as 0.00 if the peer was filtered out of the run. The peer's own row shows
    // 1.00.
    std::printf("%-46s %10.2f %10.2f\n", name.c_str(), ns, peer > 0 ? ns / peer : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
