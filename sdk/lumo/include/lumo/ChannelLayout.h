// The renderer's render-channel layout of a shade result and the handler that each channel
// brings: where a channel's value lies in the value block, how it is reset, set, combined and
// scaled. The renderer builds a layout once per render; shading only reads it.
// Thread contract: built on one thread, then read by any number of threads.
#pragma once
#include <cstddef>
#include <vector>
#include <lumo/ChannelIdLists.h>  // differs between the SDKs
#include "Color.h"

namespace LumoUtils {

// The operations of one kind of channel value, in slot order.
class ChannelHandler {
 public:
  virtual ~ChannelHandler() = default;
  // Puts the value into reset state (states above 2; 0 to 2 come from the default blocks).
  virtual void resetValue(void* value, unsigned state) = 0;
  virtual void setValue(void* value, const void* source) = 0;
  // Combines src into dst with a weight colour; scalarsSet tells whether dst's scalar channels
  // were already taken over from an earlier partial result.
  virtual void combineValue(void* dst, const void* src, const Color& weight, bool scalarsSet, int mode) = 0;
  virtual void scaleValue(void* value, const Color& c, int mode) = 0;
};

// One channel: its kind or render-channel id, its handler, where its value lies and how it
// is combined.
struct ChannelDesc {
  enum : int {
    kDepth = 5,     // the 32 bits of the value are the depth
    kObjectId = 6,  // the value is the object id
  };
  enum : unsigned {
    kPlainColor = 0x2000,  // three floats, combined by multiply-add without the handler
    kNoCombine = 0x4000,   // left out when results are combined
  };
  int id = 0;
  ChannelHandler* handler = nullptr;
  size_t offset = 0;  // byte offset of the value in the value block
  unsigned flags = 0;
};

struct ChannelLayout {
  static const int kIdLists = kChannelIdLists;  // ids 1 to kIdLists - 1 have their own list

  std::vector<ChannelDesc> channels;
  bool hasChannels = false;
  // Descriptors bound to each render-channel id; list 0 holds those of every other id.
  std::vector<const ChannelDesc*> byId[kIdLists];
  // The value block of each reset state 0, 1 and 2, blockSize bytes each.
  std::vector<unsigned char> defaults[3];
  size_t blockSize = 0;

  // Appends a channel and files it under its id. Pointers into channels stay valid only while
  // no channel is added, so build every channel first, then call bindIds.
  void addChannel(const ChannelDesc& d) {
    channels.push_back(d);
    hasChannels = true;
  }
  void bindIds() {
    for (auto& list : byId) list.clear();
    for (const ChannelDesc& d : channels) byId[d.id >= 1 && d.id < kIdLists ? d.id : 0].push_back(&d);
  }
};

}  // namespace LumoUtils
