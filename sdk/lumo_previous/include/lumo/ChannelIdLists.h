// The previous SDK's channel layouts keep a list of channels for ids 1 to 160 only (list 0
// holds the channels of every other id).
#pragma once

namespace LumoUtils {

constexpr int kChannelIdLists = 161;

}  // namespace LumoUtils
