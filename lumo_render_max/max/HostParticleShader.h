// HostParticleShader: the host's 3ds Max object of a particle shader node, as the render bridge
// reads and drives it: settings by name, the particle sources of the frame's systems, the liquid
// link and the members the bridge uses in place. The host derives its object from this class,
// which fixes the layout; references 1 and 2 hold the cutter and the glass mesh trees.
// Thread contract: the thread that prepares rendering (under the particle preparation lock);
// collection jobs only read currentSource, displacement, indexList and collect.
#pragma once
#include <max/inode.h>
#include <max/iparamb2.h>
#include <max/point3.h>
#include <max/ref.h>
#include <cstdint>

#include "SolArray.h"

class IParticleShader3dsMax;
class ISimulatorParams;
class ParticleDisplacement;
class ParticleShaderLumoObjectMax;
class ParticleSource;
class SolvaneFrameData;
class Texmap;
class VolumeShader;

// What every collection job of a pass reads: the settings of the frame, read once before the
// jobs start.
struct ParticleCollectSettings {
  double time = 0.0;
  float vertoffs = 0.0f;
  float szlimit = 0.0f;
  bool szmulPa = false;
  float szmul = 1.0f;
  float szadd = 0.0f;
  float cntmul = 1.0f;
  float pvar = 0.0f;
  float szvar = 0.0f;
  float szdist = 0.0f;
  bool ignoresize = false;
  float mbstep = 0.0f;
  int mblimit = 0;
};

class HostParticleShader : public ReferenceMaker {
 public:
  // Settings by name at a time in ticks; index is the element of a list setting.
  virtual int getInt(const char* name, int t) = 0;
  virtual float getFloat(const char* name, int t) = 0;
  virtual Point3 getColor(const char* name, int t) = 0;
  virtual Texmap* getTexmap(const char* name, int t) = 0;
  virtual INode* getNode(const char* name, int t, int index) = 0;
  virtual int getNodeCount(const char* name) = 0;
  // The parameter id of a setting (-1 when there is none), its block in *block.
  virtual short findSetting(const char* name, IParamBlock2** block) = 0;

  // A new particle source for one particle system of the frame, owned by the caller.
  virtual ParticleSource* makeParticleSource(INode* node) = 0;
  // Passed on to every source's prepareCollection.
  virtual void* sourceArgument() = 0;
  // The liquid simulator's volume shader; *frameOut gets its frame with one registry
  // reference for the caller.
  virtual VolumeShader* linkLiquid(INode* liquidNode, ISimulatorParams* sim, int t,
                                   SolvaneFrameData** frameOut) = 0;

  ParticleSource* currentSource = nullptr;  // owned
  ParticleDisplacement* displacement = nullptr;
  uint8_t displacementEnabled = 0;
  SOLUtils::SolArray<int> indexList;
  int32_t hostFlags = 0;  // bit 0: no per-frame preparation on the render-instance path
  uint8_t readyForPrepare = 0;
  uint8_t readyForBuild = 0;
  ParticleShaderLumoObjectMax* renderObject = nullptr;
  IParticleShader3dsMax* shader = nullptr;
  // The render bridge's own: the settings of the running collection pass.
  ParticleCollectSettings collect;
};
