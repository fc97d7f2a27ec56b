// A console for tests: its facts are set by the test, its acts recorded in order.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"

namespace zephron::testing {

class FakeConsole final : public Console {
 public:
  bool stdin_is_console = true;
  bool stdout_is_console = true;
  bool has_display = true;
  std::string output;             // the bytes written to standard output
  std::vector<std::string> writes;  // the same bytes, one entry per write
  std::vector<std::string> acts;  // everything else, in order; "out" marks output between

  bool StdinIsConsole() override { return stdin_is_console; }
  bool StdoutIsConsole() override { return stdout_is_console; }
  void IgnoreBreak() override { acts.push_back("ignore-break"); }
  void RestoreBreak() override { acts.push_back("restore-break"); }
  bool ClearDisplay() override {
    acts.push_back("clear");
    return has_display;
  }
  void RestoreDisplay() override { acts.push_back("restore-display"); }
  void WaitKey(std::chrono::milliseconds) override { acts.push_back("wait-key"); }
  void Write(std::string_view bytes) override {
    if (acts.empty() || acts.back() != "out") acts.push_back("out");
    output.append(bytes);
    writes.emplace_back(bytes);
  }
};

}  // namespace zephron::testing
