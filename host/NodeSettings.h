// The settings of a simulator node as the host keeps them: values by name (int, float, float
// triples and texts), read by the render bridge's steps. A stand-in for the node's parameter
// blocks; a missing setting reads as 0 or empty.
#pragma once
#include <map>
#include <string>

namespace host {

// Thread contract: one thread at a time.
class NodeSettings {
 public:
  void setInt(const std::string& name, int value) { ints[name] = value; }
  void setFloat(const std::string& name, float value) { floats[name] = value; }
  void setTriple(const std::string& name, float a, float b, float c) { triples[name] = {a, b, c}; }
  void setText(const std::string& name, const std::string& value) { texts[name] = value; }

  int getInt(const std::string& name) const;
  float getFloat(const std::string& name) const;
  // The three floats of a triple setting into out (zeros when missing).
  void getTriple(const std::string& name, float out[3]) const;
  std::string getText(const std::string& name) const;

 private:
  struct Triple {
    float v[3];
  };
  std::map<std::string, int> ints;
  std::map<std::string, float> floats;
  std::map<std::string, Triple> triples;
  std::map<std::string, std::string> texts;
};

}  // namespace host
