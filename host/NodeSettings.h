// The settings of a simulator node as the host keeps them: values by name (int, float, float
// triples, texts and node lists), read by the render bridge's steps. Int and float settings
// may be lists (an element per index) and may change with time: a value set at a time holds
// from that time on, and the first value also before it. A stand-in for the node's parameter
// blocks; a missing setting reads as 0, empty or null.
#pragma once
#include <map>
#include <string>
#include <vector>

class INode;

namespace host {

// Thread contract: one thread at a time.
class NodeSettings {
 public:
  // The value at every time (replacing all earlier values of the setting).
  void setInt(const std::string& name, int value) { ints[name] = {{kAlways, {double(value)}}}; }
  void setFloat(const std::string& name, float value) { floats[name] = {{kAlways, {double(value)}}}; }
  // Element index of the value from time t (ticks) on.
  void setIntAt(const std::string& name, double t, int value, int index = 0) { write(ints[name], t, value, index); }
  void setFloatAt(const std::string& name, double t, float value, int index = 0) { write(floats[name], t, value, index); }
  void setTriple(const std::string& name, float a, float b, float c) { triples[name] = {a, b, c}; }
  void setText(const std::string& name, const std::string& value) { texts[name] = value; }
  void setNodes(const std::string& name, const std::vector<INode*>& list) { nodes[name] = list; }

  // Values at time 0, element 0.
  int getInt(const std::string& name) const { return getIntAt(name, 0, 0); }
  float getFloat(const std::string& name) const { return getFloatAt(name, 0, 0); }
  int getIntAt(const std::string& name, double t, int index = 0) const;
  float getFloatAt(const std::string& name, double t, int index = 0) const;
  // The three floats of a triple setting into out (zeros when missing).
  void getTriple(const std::string& name, float out[3]) const;
  std::string getText(const std::string& name) const;
  INode* getNode(const std::string& name, int index) const;
  int getNodeCount(const std::string& name) const;

 private:
  static constexpr double kAlways = -1e300;
  struct Key {
    double t;
    std::vector<double> values;  // one per element
  };
  using Keys = std::vector<Key>;  // sorted by time
  static void write(Keys& keys, double t, double value, int index);
  static double read(const std::map<std::string, Keys>& table, const std::string& name, double t, int index);

  struct Triple {
    float v[3];
  };
  std::map<std::string, Keys> ints;
  std::map<std::string, Keys> floats;
  std::map<std::string, Triple> triples;
  std::map<std::string, std::string> texts;
  std::map<std::string, std::vector<INode*>> nodes;
};

}  // namespace host
