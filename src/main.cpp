#include "platform/platform.h"

// The build names the version; a compile outside it (a syntax check) has none to give.
#ifndef ZEPHRON_VERSION
#define ZEPHRON_VERSION "(no version)"
#endif

// Found by `strings` in a copy of the program that lost its package or zip.
extern const char kZephronVersion[] = "ZEPHRON " ZEPHRON_VERSION;

int main() {
  // An empty use the compiler and the linker cannot see through keeps the text in the binary.
  asm volatile("" : : "r"(kZephronVersion));
  zephron::RunOnThisSystem();
}
