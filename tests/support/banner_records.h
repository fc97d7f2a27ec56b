// The banner split into its records, for the tests that look at one record at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "app/banner.h"

namespace zephron {

inline constexpr std::size_t kBannerRecords = 81;

// The first N lines of `block` that end in CR LF, without their line ends.
template <std::size_t N>
constexpr std::array<std::string_view, N> SplitRecords(std::string_view block) {
  std::array<std::string_view, N> records{};
  for (std::string_view& record : records) {
    const std::size_t end = std::min(block.find("\r\n"), block.size());
    record = block.substr(0, end);
    block.remove_prefix(std::min(end + 2, block.size()));
  }
  return records;
}

// The banner one record per line. The records hold no line ends: each is meant to be written
// followed by CR LF, and the cursor moves in them rely on exactly that.
inline const std::array<std::string_view, kBannerRecords> Banner =
    SplitRecords<kBannerRecords>(BannerBlock);

}  // namespace zephron
