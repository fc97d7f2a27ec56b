// A console for tests: its facts are set by the test, its acts recorded in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"

namespace zephron::testing {

class FakeConsole final : public Console {
 public:
  bool stdin_is_console = true;
  bool stdout_is_console = true;
  bool has_display = true;
  std::string output;               // the bytes written to standard output
  std::vector<std::string> writes;  // the same bytes, one entry per write
  std::vector<std::string> acts;    // everything else, in order; "out" marks output between;
                                    // the key wait shows as "wait-key"
  // The key wait's primitives, in order, with their milliseconds where they take some.
  std::vector<std::string> key_wait;
  // The clock, which only the key wait moves: a Sleep by its time, InputArrives by the time
  // it waited.
  std::uint32_t now_ms = 0;
  // The key comes this long after the first ReadKey began (nullopt: never). A ReadKey with
  // no key returns after `read_key_cut_ms` at most (0: it waits all it is given), as a
  // wait a signal cuts short.
  std::optional<std::uint32_t> key_after_ms = 0;
  std::uint32_t read_key_cut_ms = 0;
  // Input arrives this many times after the key, each `arrives_after_ms` into the wait.
  int arrivals_after_key = 0;
  std::uint32_t arrives_after_ms = 10;

  bool StdinIsConsole() override { return stdin_is_console; }
  bool StdoutIsConsole() override { return stdout_is_console; }
  void IgnoreBreak() override { acts.push_back("ignore-break"); }
  void RestoreBreak() override { acts.push_back("restore-break"); }
  bool ClearDisplay() override {
    acts.push_back("clear");
    return has_display;
  }
  void RestoreDisplay() override { acts.push_back("restore-display"); }
  bool BeginKeyWait() override {
    key_wait.push_back(stdin_is_console ? "begin" : "begin: no console");
    return stdin_is_console;
  }
  void EndKeyWait() override { key_wait.push_back("end"); }
  void Sleep(std::uint32_t ms) override {
    key_wait.push_back("sleep " + std::to_string(ms));
    now_ms += ms;
  }
  void DiscardInput() override { key_wait.push_back("discard"); }
  bool ReadKey(std::uint32_t ms) override {
    if (acts.empty() || acts.back() != "wait-key") acts.push_back("wait-key");
    key_wait.push_back("read " + std::to_string(ms));
    const std::uint32_t wait = read_key_cut_ms != 0 && read_key_cut_ms < ms ? read_key_cut_ms : ms;
    if (key_after_ms && *key_after_ms - key_waited_ms_ <= wait) {
      now_ms += *key_after_ms - key_waited_ms_;
      key_waited_ms_ = *key_after_ms;
      return true;
    }
    key_waited_ms_ += wait;
    now_ms += wait;
    return false;
  }
  bool InputArrives(std::uint32_t ms) override {
    key_wait.push_back("arrives? " + std::to_string(ms));
    const bool arrives = arrivals_after_key > 0 && arrives_after_ms <= ms;
    if (arrives) --arrivals_after_key;
    now_ms += arrives ? arrives_after_ms : ms;
    return arrives;
  }
  std::uint32_t NowMs() override { return now_ms; }
  void Write(std::string_view bytes) override {
    if (acts.empty() || acts.back() != "out") acts.push_back("out");
    output.append(bytes);
    writes.emplace_back(bytes);
  }

 private:
  std::uint32_t key_waited_ms_ = 0;
};

}  // namespace zephron::testing
