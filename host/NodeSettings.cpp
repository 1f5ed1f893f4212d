// Reads of the node settings table.
#include "NodeSettings.h"

namespace host {

int NodeSettings::getInt(const std::string& name) const {
  auto i = ints.find(name);
  return i == ints.end() ? 0 : i->second;
}

float NodeSettings::getFloat(const std::string& name) const {
  auto i = floats.find(name);
  return i == floats.end() ? 0.0f : i->second;
}

void NodeSettings::getTriple(const std::string& name, float out[3]) const {
  auto i = triples.find(name);
  for (int k = 0; k < 3; ++k) out[k] = i == triples.end() ? 0.0f : i->second.v[k];
}

std::string NodeSettings::getText(const std::string& name) const {
  auto i = texts.find(name);
  return i == texts.end() ? std::string() : i->second;
}

}  // namespace host
