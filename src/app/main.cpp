#include "platform/platform.h"

// Found by `strings` in a copy of the program that lost its package or zip.
extern const char kZephronVersion[] = "ZEPHRON " ZEPHRON_VERSION;

int main() {
  // An empty use the compiler and the linker cannot see through keeps the text in the binary.
  asm volatile("" : : "r"(kZephronVersion));
  return zephron::RunOnThisSystem();
}
