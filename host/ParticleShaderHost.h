// The host's particle shader node object: settings from tables (a missing setting reads as 0),
// the particle sources made per system node, the liquid link and references 1 and 2, which
// become the volume shader's cutter and the particle shader's glass.
// Thread contract: configured and read on one thread at a time; the threads that read settings
// are recorded under a lock, so tests can tell which threads read them.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "max/HostParticleShader.h"

class ParticleShaderCommon;

namespace host {

class ParticleShaderHost : public HostParticleShader {
 public:
  ParticleShaderHost();
  ~ParticleShaderHost() override;

  int getInt(const char* name, int t) override;
  float getFloat(const char* name, int t) override;
  Point3 getColor(const char* name, int t) override;
  Texmap* getTexmap(const char* name, int t) override;
  INode* getNode(const char* name, int t, int index) override;
  int getNodeCount(const char* name) override;
  short findSetting(const char* name, IParamBlock2** block) override;
  ParticleSource* makeParticleSource(INode* node) override;
  void* sourceArgument() override { return sourceArg; }
  // The configured liquid shader, with a new registry reference to liquidFrame.
  VolumeShader* linkLiquid(INode* liquidNode, ISimulatorParams* sim, int t, SolvaneFrameData** frameOut) override;

  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  int NumRefs() override { return 3; }
  RefTargetHandle GetReference(int i) override { return i >= 0 && i < 3 ? refs[i] : nullptr; }
  void SetReference(int i, RefTargetHandle target) override;

  // Setting tables.
  std::map<std::string, int> ints;
  std::map<std::string, float> floats;
  std::map<std::string, Point3> colors;
  std::map<std::string, Texmap*> texmaps;
  std::map<std::string, std::vector<INode*>> nodes;
  // Counts that differ from the node lists (a host answering a negative count).
  std::map<std::string, int> nodeCounts;
  // Makes the source of a system node (null: none); owned by the caller.
  std::function<ParticleSource*(INode*)> sourceFactory;
  void* sourceArg = nullptr;
  VolumeShader* liquidShader = nullptr;
  SolvaneFrameData* liquidFrame = nullptr;
  int linkCalls = 0;
  // The "dontshow" bits.
  maxstub::ParamBlock block;
  ParamID dontShow;
  // Where references 1 and 2 go.
  VolumeShader* cutterUser = nullptr;
  ParticleShaderCommon* glassUser = nullptr;

  std::set<std::thread::id> readers() const;
  int reads() const;

 private:
  void record();

  RefTargetHandle refs[3] = {};
  mutable std::mutex readLock;
  std::set<std::thread::id> readingThreads;
  int readCount = 0;
};

}  // namespace host
