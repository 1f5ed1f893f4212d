// A shading context base for tests whose spawn gives no context, in the argument list of the
// linked renderer SDK (with or without the trailing sample index).
#pragma once
#include <cstdint>
#include <type_traits>
#include <utility>
#include <lumo/LumoContext.h>

namespace soltest {

// The previous SDK's spawn.
template <class Base, class = void>
struct NoSpawnContext : Base {
  LumoUtils::LumoContext* spawn(int, const LumoUtils::simd::Color3f&, uint64_t, const LumoUtils::Vector&) override {
    return nullptr;
  }
};

// The current SDK's spawn, with a sample index.
template <class Base>
struct NoSpawnContext<Base, std::void_t<decltype(std::declval<Base&>().spawn(
                                 0, std::declval<const LumoUtils::simd::Color3f&>(), uint64_t(0),
                                 std::declval<const LumoUtils::Vector&>(), 0))>> : Base {
  LumoUtils::LumoContext* spawn(int, const LumoUtils::simd::Color3f&, uint64_t, const LumoUtils::Vector&,
                                int) override {
    return nullptr;
  }
};

}  // namespace soltest
