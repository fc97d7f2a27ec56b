// without_calls statmount|statx[,...] PROGRAM [ARGUMENT...]: runs PROGRAM with those system
// calls answering ENOSYS, as on a kernel that predates them. Exit 125 when the filter cannot be
// set, 127 when PROGRAM cannot be started.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/posix_missing_calls.h"

int main(int argc, char** argv) {
  if (argc < 3) return 125;
  std::vector<long> calls;
  std::string names = argv[1];
  for (std::size_t at = 0; at <= names.size();) {
    const std::size_t comma = std::min(names.find(',', at), names.size());
    const std::string name = names.substr(at, comma - at);
    if (name == "statmount") {
      calls.push_back(zephron::testing::kStatmountCall);
    } else if (name == "statx") {
      calls.push_back(SYS_statx);
    } else {
      return 125;
    }
    at = comma + 1;
  }
  if (!zephron::testing::MakeCallsMissing(calls)) return 125;
  ::execv(argv[2], argv + 2);
  return 127;
}
