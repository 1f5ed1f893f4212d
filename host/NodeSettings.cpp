// Reads and keyed writes of the node settings table.
#include "NodeSettings.h"

#include <iterator>

namespace host {

// Keeps the keys sorted by time with one key per time, which read relies on. An index below 0 or
// above 1 << 20 is ignored, which also bounds the resize below.
void NodeSettings::write(Keys& keys, double t, double value, int index) {
  if (index < 0 || index > 1 << 20) return;
  auto it = keys.begin();
  while (it != keys.end() && it->t < t) ++it;
  // With a key at 0 holding {1, 2}, writing 5 to element 1 at time 10 adds a key {1, 5}. A time
  // before the first key copies that first key, the same values read gives there.
  if (it == keys.end() || it->t != t) {
    // A new key starts from the values in force at t.
    Key k{t, it != keys.begin() ? std::prev(it)->values : it != keys.end() ? it->values : std::vector<double>()};
    it = keys.insert(it, k);
  }
  // Elements skipped over by a higher index become 0.
  if (size_t(index) >= it->values.size()) it->values.resize(size_t(index) + 1, 0.0);
  it->values[size_t(index)] = value;
}

// Takes the last key at or before t. The scan starts at key 0 and never leaves it when t is
// earlier, so the first value also holds before its own time. An element the key lacks reads as 0.
double NodeSettings::read(const std::map<std::string, Keys>& table, const std::string& name, double t, int index) {
  auto i = table.find(name);
  if (i == table.end() || i->second.empty() || index < 0) return 0;
  const Keys& keys = i->second;
  size_t k = 0;
  while (k + 1 < keys.size() && keys[k + 1].t <= t) ++k;
  const std::vector<double>& v = keys[k].values;
  return size_t(index) < v.size() ? v[size_t(index)] : 0;
}

int NodeSettings::getIntAt(const std::string& name, double t, int index) const { return int(read(ints, name, t, index)); }

float NodeSettings::getFloatAt(const std::string& name, double t, int index) const {
  return float(read(floats, name, t, index));
}

void NodeSettings::getTriple(const std::string& name, float out[3]) const {
  auto i = triples.find(name);
  for (int k = 0; k < 3; ++k) out[k] = i == triples.end() ? 0.0f : i->second.v[k];
}

std::string NodeSettings::getText(const std::string& name) const {
  auto i = texts.find(name);
  return i == texts.end() ? std::string() : i->second;
}

// Null for an unknown name as well as for an index outside the list.
INode* NodeSettings::getNode(const std::string& name, int index) const {
  auto i = nodes.find(name);
  return i == nodes.end() || index < 0 || size_t(index) >= i->second.size() ? nullptr : i->second[size_t(index)];
}

int NodeSettings::getNodeCount(const std::string& name) const {
  auto i = nodes.find(name);
  return i == nodes.end() ? 0 : int(i->second.size());
}

}  // namespace host
