// What only a process of its own can show: an exception that nothing catches still ends the
// run through its end, with a report and exit code 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "app/end_sequence.h"
#include "support/fake_console.h"
#include "support/test_support.h"

namespace zephron {
namespace {

testing::FakeConsole* g_console = nullptr;
int g_report_fd = -1;

// The child's exit: what reached standard output goes to the parent, then the process ends.
void ReportAndExit(int exit_code) {
  const std::string& out = g_console->output;
  (void)!::write(g_report_fd, out.data(), out.size());
  ::_exit(exit_code);
}

void Throw() { throw std::logic_error("nobody catches this"); }
void (*volatile g_throw)() = Throw;
// An exception may not leave this, so the runtime ends the process instead of unwinding.
void ThrowPastEveryHandler() noexcept { g_throw(); }

TEST(EndSequenceStray, AnExceptionNobodyCatchesEndsTheRunWithItsReport) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipe_ends[0]);
    testing::FakeConsole console;
    console.stdin_is_console = false;
    g_console = &console;
    g_report_fd = pipe_ends[1];
    ConsoleServices services(console);
    services.ConsoleStart();
    EndSequence end(services, ReportAndExit, 0x00B0);
    end.SetStep(0x0060);
    ThrowPastEveryHandler();
    ::_exit(99);
  }
  ::close(pipe_ends[1]);
  const std::string report = testing::ReadAll(pipe_ends[0]);
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(report, testing::ReportLine("Unprintable error", "0060"));
}

}  // namespace
}  // namespace zephron
