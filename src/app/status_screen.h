// ZEPHRON.ANS: the banner, then seven labelled lines about the board and the caller.
#pragma once

#include <string_view>

#include "files/line_writer.h"

namespace zephron {

struct StatusValues {
  std::string_view bbs_name;
  std::string_view sysop;
  std::string_view user;
  std::string_view com_port;
  std::string_view calling_from;
  std::string_view password;  // masked already: the run gives one asterisk per byte
  std::string_view access;
};

// Writes the 81 banner records and the seven labelled lines to the file open under
// `number`, each as one line, the values byte for byte, through the file's buffer: what is
// left in it reaches the file at the close. On failure it raises as LineWriter does (52, 54,
// or a write-out's number); the file then holds the blocks written out before.
void WriteStatusScreen(LineWriter& writer, int number, const StatusValues& values);

}  // namespace zephron
