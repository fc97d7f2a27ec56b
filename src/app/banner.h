#pragma once

#include <string_view>

namespace zephron {

// The picture ZEPHRON.ANS opens with: its records, each followed by CR LF, in one block
// that is written as it stands.
extern const std::string_view BannerBlock;

}  // namespace zephron
