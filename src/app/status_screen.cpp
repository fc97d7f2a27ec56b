#include "app/status_screen.h"

#include <iterator>

#include "app/banner.h"

namespace zephron {

void WriteStatusScreen(LineWriter& writer, int number, const StatusValues& values) {
  writer.BeginWrite(number);
  writer.WriteText(BannerBlock);
  static constexpr std::string_view kLabels[] = {
      "BBS Name: ", "SysOp: ", "User: ", "Com Port: ", "Calling From: ", "Password: ", "Access: ",
  };
  // What each label shows, in the labels' order: the labels stay one constant table.
  const std::string_view shown[] = {
      values.bbs_name,     values.sysop,    values.user,   values.com_port,
      values.calling_from, values.password, values.access,
  };
  for (std::size_t line = 0; line < std::size(kLabels); ++line) {
    writer.BeginWrite(number);
    writer.WriteText(kLabels[line]);
    writer.WriteLine(shown[line]);
  }
}

}  // namespace zephron
