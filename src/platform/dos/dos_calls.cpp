/*
 * Makes the DOS and BIOS calls that need inline assembly, mostly because a segment register
 * changes on the way. Such a register is pushed first and popped before compiled code, which
 * relies on it, goes on. Vectors travel as one 32-bit value, segment in the high half, so what
 * GetVector gives can go back through SetVector unchanged.
 */
#include "platform/dos/dos_calls.h"

namespace zephron::dos {

std::uint8_t FarByte(std::uint16_t segment, std::uint16_t offset) {
  std::uint8_t value;
  asm volatile(
      "pushw %%es\n\t"
      "movw %%ax, %%es\n\t"
      "movb %%es:(%%bx), %%al\n\t"
      "popw %%es"
      : "=a"(value)
      : "a"(segment), "b"(offset)
      : "memory");
  return value;
}

std::uint32_t BiosDword(std::uint16_t offset) {
  std::uint32_t value;
  // One instruction, so that the timer's interrupt cannot come between the two halves.
  asm volatile(
      "pushw %%es\n\t"
      "movw $0x40, %%ax\n\t"
      "movw %%ax, %%es\n\t"
      "movl %%es:(%%bx), %%eax\n\t"
      "popw %%es"
      : "=a"(value)
      : "b"(offset)
      : "memory");
  return value;
}

std::uint16_t ExtendedError(std::uint8_t& locus) {
  std::uint16_t ax;
  std::uint16_t cx;
  asm volatile(
      "pushw %%ds\n\t"
      "pushw %%es\n\t"
      "pushl %%ebp\n\t"
      "int $0x21\n\t"
      "popl %%ebp\n\t"
      "popw %%es\n\t"
      "popw %%ds"
      : "=a"(ax), "=c"(cx)
      : "a"(std::uint16_t{0x5900}), "b"(std::uint16_t{0})
      : "edx", "esi", "edi", "memory", "cc");
  // The locus comes in CH: CX 0402h gives 4.
  locus = static_cast<std::uint8_t>(cx >> 8);
  return ax;
}

std::uint32_t GetVector(std::uint8_t number) {
  std::uint16_t segment;
  std::uint16_t offset;
  // ES is copied to AX before the pop, which would otherwise lose the vector's segment.
  asm volatile(
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %%ax\n\t"
      "popw %%es"
      : "=a"(segment), "=b"(offset)
      : "a"(static_cast<std::uint16_t>(0x3500 | number))
      : "memory", "cc");
  return (std::uint32_t{segment} << 16) | offset;
}

void SetVector(std::uint8_t number, std::uint32_t vector) {
  // DS holds the handler's segment only during the call, as DOS takes the new vector in DS:DX.
  asm volatile(
      "pushw %%ds\n\t"
      "movw %%cx, %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      :
      : "a"(static_cast<std::uint16_t>(0x2500 | number)),
        "c"(static_cast<std::uint16_t>(vector >> 16)), "d"(static_cast<std::uint16_t>(vector))
      : "memory", "cc");
}

std::uint16_t CodeSegment() {
  std::uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

std::uint32_t OwnVector(void (*handler)()) {
  return (std::uint32_t{CodeSegment()} << 16) | Near(reinterpret_cast<const void*>(handler));
}

// DOS 3.30 answers AX 1E03h, returned as 031Eh, so versions compare as plain numbers.
std::uint16_t Version() {
  const Registers r = Dos(0x3000);
  // AL is the major number, AH the minor; DOS 1 leaves AL 0.
  return static_cast<std::uint16_t>(((r.ax & 0xFF) << 8) | (r.ax >> 8));
}

// Needs DOS 2 or later, which has function 4Ch.
void Exit() {
  asm volatile("int $0x21" : : "a"(std::uint16_t{0x4C00}));
  __builtin_unreachable();
}

}  // namespace zephron::dos
