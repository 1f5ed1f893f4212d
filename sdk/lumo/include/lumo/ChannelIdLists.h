// How many render-channel ids a channel layout keeps a list of channels for: ids 1 to 192 (list
// 0 holds the channels of every other id). The previous SDK keeps fewer (its own header).
#pragma once

namespace LumoUtils {

constexpr int kChannelIdLists = 193;

}  // namespace LumoUtils
