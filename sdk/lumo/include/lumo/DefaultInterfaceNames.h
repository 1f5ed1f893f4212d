// The names the renderer's default interface parts answer; the previous SDK's answer none.
#pragma once

namespace LumoUtils {

constexpr const char* kNameDefaultShadeData = "EXT_DEFAULT_SHADE_DATA";
constexpr const char* kNameDefaultShadeInstance = "EXT_DEFAULT_SHADE_INSTANCE";
constexpr const char* kNameObjectShadeInstance = "EXT_OBJECT_SHADE_INSTANCE";

}  // namespace LumoUtils
