// SegmentBuilder: the ray segments of one atmospheric ray, one per stretch of the ray inside a
// volume instance's box (and inside or outside its render cutter), as march contexts kept in
// a pool and listed by their start.
// Thread contract: one builder per ray, on the caller's stack and thread.
#pragma once
#include <cstdint>

#include <lumo/Vector.h>

#include "BlockPool.h"
#include "GridRay.h"
#include "IAtmosphericContext.h"
#include "Illuminator.h"
#include "RayMarchContext.h"
#include "VolumeShader.h"

// A segment node: a march context on a 16-byte boundary.
struct alignas(16) SegmentNode : RayMarchContext {};

struct SegmentBuilder {
  enum { kDirectInstances = 10, kSmallTreeQuery = 1024, kCutterHits = 10000 };

  bool wantColour;
  bool noLighting;   // shading waits for the stochastic walk (context flag 8)
  VolumeShader::Illuminator* illuminator;
  VolumeShader* shader;  // the instance being clipped
  GridRay ray;           // the instance ray in its grid's space
  int rayDepth;
  BlockPool<SegmentNode> pool;
  int count;
  RayMarchContext* head;  // linked through next; by ascending start when colour is wanted
  RayMarchContext* tail;
  float maxEnd;
  bool rayFlag10;    // the illuminator's ray flags had kRayThisVolume while clipping
  IAtmosphericContext* context;

  SegmentBuilder(IAtmosphericContext* forContext, VolumeShader::Illuminator& illum, bool colour,
                 int samples);

  // Pushes the segments of the ray from start to end at the motion-blur time through the
  // shaders' instances; true when none was pushed. False at once when the instance tree failed.
  bool BuildSegments(VolumeShader* const* shaders, int shaderCount, const LumoUtils::Vector& start,
                     const LumoUtils::Vector& end, float time);
  // Pushes the current instance ray as a segment; a node the pool cannot give is dropped.
  void pushSegment();

 private:
  // The parts of [ray.t, ray.tEnd] inside the cutter meshes, or outside with kInvertCutter.
  void cutSegments(const LumoUtils::Vector& start, const LumoUtils::Vector& dir, float time);
  // Pushes [from, to] of the current instance ray when it is not empty.
  void pushInterval(float from, float to);
};
