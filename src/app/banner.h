#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zephron {

inline constexpr std::size_t kBannerRecords = 81;

// The picture ZEPHRON.ANS opens with, one record per line. The records hold no
// line ends: each is meant to be written followed by CR LF, and the cursor
// moves in them rely on exactly that.
extern const std::array<std::string_view, kBannerRecords> Banner;

}  // namespace zephron
