// The simulator's settings answers: NodeSettings read and written by name, time and element;
// and the render ramps' tables.
#include "SimulatorParams.h"

#include <cstring>

#include "sol_alloc.h"

namespace host {

SimulatorParams::SimulatorParams(NodeSettings& settings) : settings(settings) {}

// The tables belong to this object and come from the lumalloc family, so they go back through
// lufree rather than delete.
SimulatorParams::~SimulatorParams() {
  lufree(emissionCurve);
  lufree(emissionColors);
  lufree(diffuseColors);
  lufree(opacityCurve);
}

int SimulatorParams::getInt(const char* name, double time, int index) {
  return name ? settings.getIntAt(name, time, index) : 0;
}

float SimulatorParams::getFloat(const char* name, double time, int index) {
  return name ? settings.getFloatAt(name, time, index) : 0.0f;
}

// Time and index are ignored. The zeros are the answer for a null name.
Point3 SimulatorParams::getPoint3(const char* name, double, int) {
  float v[3] = {0, 0, 0};
  if (name) settings.getTriple(name, v);
  return Point3(v[0], v[1], v[2]);
}

SOLUtils::SolString SimulatorParams::getString(const char* name, double, int) {
  return SOLUtils::SolString(name ? settings.getText(name).c_str() : "");
}

INode* SimulatorParams::getNode(const char* name, double, int index) {
  return name ? settings.getNode(name, index) : nullptr;
}

int SimulatorParams::getNodeCount(const char* name) { return name ? settings.getNodeCount(name) : 0; }

void SimulatorParams::setFloat(const char* name, double time, float value, int index) {
  if (name) settings.setFloatAt(name, time, value, index);
}

void SimulatorParams::setInt(const char* name, double time, int value, int index) {
  if (name) settings.setIntAt(name, time, value, index);
}

// The host keeps no parameter blocks of its own.
short SimulatorParams::findParam(const char* name, IParamBlock2** blockOut) {
  // The name matches only while dontShowBlock is set. Otherwise the answer is -1, and blockOut, if
  // given, is set to null so that the caller never keeps a stale pointer.
  const bool dontShow = name && std::strcmp(name, "dontshow") == 0 && dontShowBlock;
  if (blockOut) *blockOut = dontShow ? dontShowBlock : nullptr;
  return dontShow ? dontShowId : short(-1);
}

void SimulatorParams::buildEmissionTables(double) {
  // Counts calls, not builds: it rises even when both tables already exist.
  ++rampBuilds[0];
  // Each table is tested by itself, so one that failed to allocate is tried again on the next call
  // while the other is kept. A later change to fireRamp does not reach a table that already
  // exists.
  if (!emissionCurve) emissionCurve = fireRamp.makeExtinction();
  if (!emissionColors) emissionColors = fireRamp.makeColours();
}

void SimulatorParams::buildDiffuseColors(double) {
  ++rampBuilds[1];
  // An existing table is kept, so a new simple_color shows only once the table has been freed and
  // its pointer nulled.
  if (diffuseColors) return;
  diffuseColors = static_cast<LumoUtils::Color*>(lumalloc(sizeof(LumoUtils::Color) * kEntries));
  if (!diffuseColors) return;
  float c[3];
  settings.getTriple("simple_color", c);
  for (int i = 0; i < kEntries; ++i) diffuseColors[i] = LumoUtils::Color(c[0], c[1], c[2]);
}

void SimulatorParams::buildOpacityCurve(double) {
  ++rampBuilds[2];
  if (opacityCurve) return;
  opacityCurve = static_cast<float*>(lumalloc(sizeof(float) * kEntries));
  if (!opacityCurve) return;
  // Entries run from 0 down in equal steps. With density 1 the middle entry is -0.5, and the last
  // stops one step short of -1 because the divisor is kEntries, not kEntries - 1.
  for (int i = 0; i < kEntries; ++i) opacityCurve[i] = -opacityDensity * float(i) / float(kEntries);
}

}  // namespace host
