// Test scaffolding for the particle render preparation: a particle shader over
// ParticleShaderLumo whose job body is the collection job, the 3ds Max face of it recording what
// the preparation asks, and the host object with one particle system node.
// Thread contract: one harness per thread; the job records are locked.
#pragma once
#include <max/inode.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../particles/CollectHarness.h"
#include "ParticleShaderHost.h"
#include "TestVolumeShader.h"
#include "SolString.h"
#include "lumo/ParticleShaderLumo.h"
#include "max/IParticleShader3dsMax.h"
#include "max/LibraryStartup.h"
#include "max/ParticleRenderData.h"
#include "max/ParticleRenderPrep.h"

namespace prep {

struct PrepShader : vstest::TestVolumeShaderT<ParticleShaderLumo> {
  HostParticleShader* host = nullptr;
  std::mutex lock;
  std::vector<int> passes;  // the param of each pass, once per pass
  std::set<std::thread::id> jobThreads;
  bool failJobs = false;  // every job reports running out of memory

  void doParallelJob(SOLUtils::Job* job) override {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (job->index == 0) passes.push_back(job->param);
      jobThreads.insert(std::this_thread::get_id());
    }
    if (failJobs) {
      outOfMemory.store(1);
      return;
    }
    ParticleRenderData::collectJob(job, this, host, &renderParams);
  }
};

struct TestShaderMax : IParticleShader3dsMax {
  PrepShader shader;
  ParticleRenderData data;
  bool mbOn = false;
  int mbStart = 0, mbEnd = 0;
  bool velElement = false;
  std::vector<std::string> messages;
  int releases = 0, nodeReads = 0, lightCalls = 0, resets = 0, boxUpdates = 0, cameraUpdates = 0;

  ISolvaneFXVolRendSampler* getVolRendSampler() override { return static_cast<VolumeShader*>(&shader); }
  ISolvaneFXParticleRendData* getParticleRendData() override { return &shader; }
  ParticleRenderData* getRenderData() override { return &data; }
  ParticleShaderCommon* getParticleShaderCommon() override { return &shader; }
  void releaseFrameData() override {
    ++releases;
    shader.releaseParticles();
  }
  void printMessage(const char* text) override { messages.push_back(text); }
  void readNodeProperties(INode*) override { ++nodeReads; }
  LightLumoInstanceMax* createLightInstance() override {
    ++lightCalls;
    return nullptr;
  }
  void resetBounds() override { ++resets; }
  void updateBoundingBox() override { ++boxUpdates; }
  bool getMotionBlurSettings(int, INode*, const int32_t*, int* start, int* end, bool* hasVelocityElement) override {
    *start = mbStart;
    *end = mbEnd;
    *hasVelocityElement = velElement;
    return mbOn;
  }
  void updateCameraType() override { ++cameraUpdates; }
};

// A particle shader node with one particle system of n particles on a line (sizes 0.5).
struct Scene {
  explicit Scene(int n = 10, const char* systemName = "Splash") : name(systemName) {
    // The library's load-time set-up, once per process as the loader runs it.
    static const bool started = (LibraryStartup::start(), true);
    (void)started;
    host.shader = &max;
    host.readyForBuild = 1;
    host.cutterUser = &max.shader;
    host.glassUser = &max.shader;
    max.shader.host = &host;
    max.data.node = &node;
    host.nodes["part_systems"] = {&system};
    for (int i = 0; i < n; ++i) source.add(LumoUtils::Vector(float(i), 0.5f * float(i % 3), 0.0f), 0.5f, i);
    host.sourceFactory = [this](INode* n) -> ParticleSource* {
      if (n != &system) return nullptr;
      ++made;
      auto* s = new NamedSource(source, name);
      s->withAges = agesInSource;
      return s;
    };
    host.floats["cntmul"] = 1.0f;
    host.floats["szmul"] = 1.0f;
    host.floats["ptSize"] = 1.0f;
    host.floats["ptAlpha"] = 0.5f;
  }

  // A copy of the test's source under a name.
  struct NamedSource : ptest::VectorSource {
    NamedSource(const ptest::VectorSource& from, std::string n) : label(std::move(n)) {
      positions = from.positions;
      velocities = from.velocities;
      sizes = from.sizes;
      agesV = from.agesV;
      ids = from.ids;
      withVelocities = from.withVelocities;
    }
    void name(SOLUtils::SolString* out) override { *out = label.c_str(); }
    bool hasAges() override { return withAges; }
    std::string label;
    bool withAges = true;
  };

  void prepareAndBuild(int t = 0) {
    prepareRenderData(&host, t);
    buildPerFrameData(&host, t);
  }

  std::string name;
  maxstub::Node node{u"PShader", 7};
  maxstub::Node system{u"System", 8};
  ptest::VectorSource source;
  int made = 0;
  bool agesInSource = true;
  TestShaderMax max;
  host::ParticleShaderHost host;
};

}  // namespace prep
