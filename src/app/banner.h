#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace zephron {

inline constexpr std::size_t kBannerRecords = 81;

// The picture ZEPHRON.ANS opens with: its records, each followed by CR LF, in one block
// that is written as it stands.
extern const std::string_view BannerBlock;

// The same picture, one record per line. The records hold no line ends: each is meant to
// be written followed by CR LF, and the cursor moves in them rely on exactly that.
extern const std::array<std::string_view, kBannerRecords> Banner;

// The first N CR LF ended lines of `block`, without their line ends.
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

}  // namespace zephron
