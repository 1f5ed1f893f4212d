// The previous SDK's default shade-data and shade-instance parts answer no name.
#pragma once

namespace LumoUtils {

constexpr const char* kNameDefaultShadeData = nullptr;
constexpr const char* kNameDefaultShadeInstance = nullptr;
constexpr const char* kNameObjectShadeInstance = nullptr;

}  // namespace LumoUtils
