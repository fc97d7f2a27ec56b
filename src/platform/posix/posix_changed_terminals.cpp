#include "platform/posix/posix_changed_terminals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace zephron {

namespace {

// A run opens at most one file at a time, so a few slots are plenty. `fd` is set last when a
// slot is taken and first when it is given up, so a handler sees a slot whole or not at all.
struct Slot {
  volatile sig_atomic_t fd = -1;
  volatile sig_atomic_t changed = 0;  // `raw` is in force
  struct termios found {};
  struct termios raw {};
};
Slot g_slots[4];

}  // namespace

bool Elsewhere(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  return group > 0 && group != ::getpgrp();
}

bool NoteChangedTerminal(int fd, const struct termios& found, const struct termios& changed) {
  for (Slot& slot : g_slots) {
    if (slot.fd != -1) continue;
    slot.found = found;
    slot.raw = changed;
    slot.changed = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.fd = fd;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return true;
  }
  return false;
}

void ForgetChangedTerminal(int fd) {
  for (Slot& slot : g_slots) {
    if (slot.fd != fd) continue;
    slot.fd = -1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
}

void PutChangedTerminalsBack() {
  for (Slot& slot : g_slots) {
    const int fd = slot.fd;
    if (fd < 0 || !slot.changed) continue;
    if (!Elsewhere(fd)) ::tcsetattr(fd, TCSANOW, &slot.found);
    slot.changed = 0;
  }
}

void TakeChangedTerminalsAgain() {
  for (Slot& slot : g_slots) {
    const int fd = slot.fd;
    if (fd < 0 || slot.changed || Elsewhere(fd)) continue;
    slot.changed = 1;
    ::tcsetattr(fd, TCSANOW, &slot.raw);
  }
}

}  // namespace zephron
