#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zephron {
inline constexpr std::size_t kBannerRecords = 81;
extern const std::array<std::string_view, kBannerRecords> Banner;
}  // namespace zephron
