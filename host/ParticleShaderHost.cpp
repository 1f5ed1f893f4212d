// The host's particle shader node object over setting tables.
#include "ParticleShaderHost.h"

#include <max/maxtypes.h>

#include "cache/FrameDataArray.h"
#include "max/MeshTreeMax.h"
#include "particles/ParticleShaderCommon.h"
#include "particles/ParticleSource.h"
#include "volume/VolumeShader.h"

namespace host {

namespace {
// Answers a particle shader's setting reads from public maps. Each getter calls record, which
// notes the calling thread under readLock, and then looks the name up; a time argument is ignored.
// The lock covers only the record of readers, not the maps, so these must be filled before other
// threads read them.
template <class M>
typename M::mapped_type find(const M& table, const char* name) {
  const auto it = table.find(name ? name : "");
  return it == table.end() ? typename M::mapped_type() : it->second;
}
}  // namespace

ParticleShaderHost::ParticleShaderHost() { dontShow = block.addParam(u"dontshow", TYPE_INT_TAB, {0}); }

ParticleShaderHost::~ParticleShaderHost() {
  delete currentSource;
  currentSource = nullptr;
  // Called here because this class's SetReference and NumRefs overrides still apply; once a base
  // destructor runs, virtual calls no longer reach them.
  DeleteAllRefsFromMe();
}

void ParticleShaderHost::record() {
  std::lock_guard<std::mutex> lock(readLock);
  readingThreads.insert(std::this_thread::get_id());
  ++readCount;
}

std::set<std::thread::id> ParticleShaderHost::readers() const {
  std::lock_guard<std::mutex> lock(readLock);
  return readingThreads;
}

int ParticleShaderHost::reads() const {
  std::lock_guard<std::mutex> lock(readLock);
  return readCount;
}

int ParticleShaderHost::getInt(const char* name, int) {
  record();
  return find(ints, name);
}

float ParticleShaderHost::getFloat(const char* name, int) {
  record();
  return find(floats, name);
}

Point3 ParticleShaderHost::getColor(const char* name, int) {
  record();
  return find(colors, name);
}

Texmap* ParticleShaderHost::getTexmap(const char* name, int) {
  record();
  return find(texmaps, name);
}

INode* ParticleShaderHost::getNode(const char* name, int, int index) {
  record();
  const std::vector<INode*> list = find(nodes, name);
  // An index outside the list gives null, which also covers callers that count up to a nodeCounts
  // entry larger than the list.
  return index >= 0 && size_t(index) < list.size() ? list[size_t(index)] : nullptr;
}

int ParticleShaderHost::getNodeCount(const char* name) {
  record();
  const auto it = nodeCounts.find(name ? name : "");
  if (it != nodeCounts.end()) return it->second;
  return int(find(nodes, name).size());
}

short ParticleShaderHost::findSetting(const char* name, IParamBlock2** out) {
  if (out) *out = &block;
  return name && std::string(name) == "dontshow" ? short(dontShow) : short(-1);
}

ParticleSource* ParticleShaderHost::makeParticleSource(INode* node) {
  return sourceFactory ? sourceFactory(node) : nullptr;
}

VolumeShader* ParticleShaderHost::linkLiquid(INode*, ISimulatorParams*, int, SolvaneFrameData** frameOut) {
  ++linkCalls;
  // The caller's pointer is overwritten even without a frame, so it never keeps an old value.
  if (frameOut) *frameOut = liquidFrame ? acquireFrame(liquidFrame, false) : nullptr;
  return liquidShader;
}

void ParticleShaderHost::SetReference(int i, RefTargetHandle target) {
  if (i < 0 || i >= 3) return;
  refs[i] = target;
  // A null target, or one that is not a MeshTreeMax, clears the cutter. cutterUser must be set
  // before this call, as a target stored earlier is not passed on later.
  if (i == 1 && cutterUser) cutterUser->cutter = dynamic_cast<MeshTreeMax*>(target);
  if (i == 2 && glassUser) glassUser->glassObject = dynamic_cast<MeshTreeMax*>(target);
}

}  // namespace host
