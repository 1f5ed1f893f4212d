// The simulator's settings answers: NodeSettings read and written by name, time and element.
#include "SimulatorParams.h"

namespace host {

int SimulatorParams::getInt(const char* name, double time, int index) {
  return name ? settings.getIntAt(name, time, index) : 0;
}

float SimulatorParams::getFloat(const char* name, double time, int index) {
  return name ? settings.getFloatAt(name, time, index) : 0.0f;
}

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
short SimulatorParams::findParam(const char*, IParamBlock2** blockOut) {
  if (blockOut) *blockOut = nullptr;
  return -1;
}

}  // namespace host
