#include "app/status_screen.h"

#include <string>

#include "app/banner.h"

namespace zephron {

void WriteStatusScreen(LineWriter& writer, int number, const StatusValues& values) {
  writer.BeginWrite(number);
  writer.WriteText(BannerBlock);
  const std::string mask(values.password.size(), '*');
  const std::pair<std::string_view, std::string_view> lines[] = {
      {"BBS Name: ", values.bbs_name},
      {"SysOp: ", values.sysop},
      {"User: ", values.user},
      {"Com Port: ", values.com_port},
      {"Calling From: ", values.calling_from},
      {"Password: ", mask},
      {"Access: ", values.access},
  };
  for (const auto& [label, value] : lines) {
    writer.BeginWrite(number);
    writer.WriteText(label);
    writer.WriteLine(value);
  }
}

}  // namespace zephron
