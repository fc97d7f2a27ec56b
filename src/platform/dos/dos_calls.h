// DOS and BIOS services as the platform files call them: the registers in, the registers
// and the carry flag out. Nothing outside src/platform/dos/ includes this.
#pragma once

#include <cstdint>

namespace zephron::dos {

struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
  bool carry = false;
};

// INT n with the registers. BP is kept: some BIOSes lose it in their video services.
// Inlined where it is made: as a function of its own, passing the structure costs a
// register the call needs, and the compiler moves every field twice around it. The fields
// pass through whole registers, which the compiler loads and stores in place; held as 16-bit
// values, it takes each one through the stack.
template <int N>
[[gnu::always_inline]] inline void Interrupt(Registers& r) {
  std::uint8_t carry;
  std::uint32_t ax = r.ax, bx = r.bx, cx = r.cx, dx = r.dx, si = r.si, di = r.di;
  asm volatile(
      "pushl %%ebp\n\t"
      "int %[n]\n\t"
      "popl %%ebp\n\t"
      "setc %[carry]"
      : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di), [carry] "=m"(carry)
      : [n] "i"(N)
      : "memory", "cc");
  r.ax = static_cast<std::uint16_t>(ax);
  r.bx = static_cast<std::uint16_t>(bx);
  r.cx = static_cast<std::uint16_t>(cx);
  r.dx = static_cast<std::uint16_t>(dx);
  r.si = static_cast<std::uint16_t>(si);
  r.di = static_cast<std::uint16_t>(di);
  r.carry = carry != 0;
}

// INT n for a call that takes and gives nothing in SI and DI: AX to DX in, the answer's AX
// to DX and carry to `r`, whose SI and DI stay as they were. With two registers fewer tied to the
// call, the structure's address stays in one, and the fields go straight to their registers.
template <int N>
[[gnu::always_inline]] inline void InterruptAxToDx(Registers& r, std::uint32_t ax, std::uint32_t bx,
                                                   std::uint32_t cx, std::uint32_t dx) {
  std::uint8_t carry;
  asm volatile(
      "pushl %%ebp\n\t"
      "int %[n]\n\t"
      "popl %%ebp\n\t"
      "setc %[carry]"
      : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), [carry] "=m"(carry)
      : [n] "i"(N)
      : "esi", "edi", "memory", "cc");
  r.ax = static_cast<std::uint16_t>(ax);
  r.bx = static_cast<std::uint16_t>(bx);
  r.cx = static_cast<std::uint16_t>(cx);
  r.dx = static_cast<std::uint16_t>(dx);
  r.carry = carry != 0;
}

// The same with AX to DX taken from `r`.
template <int N>
[[gnu::always_inline]] inline void InterruptAxToDx(Registers& r) {
  InterruptAxToDx<N>(r, r.ax, r.bx, r.cx, r.dx);
}

// INT n with AX to DX set, for a service that takes nothing in SI or DI (those of the
// answer are 0).
template <int N>
inline Registers Call(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx, std::uint16_t dx) {
  Registers r;
  InterruptAxToDx<N>(r, ax, bx, cx, dx);
  return r;
}

inline Registers Dos(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                     std::uint16_t dx = 0) {
  return Call<0x21>(ax, bx, cx, dx);
}

inline Registers Video(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                       std::uint16_t dx = 0) {
  return Call<0x10>(ax, bx, cx, dx);
}

// An offset in the program's segment, as DS:DX and the like take it.
inline std::uint16_t Near(const void* p) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

// A byte at segment:offset, and a byte and a double word of the BIOS data area (0040h).
std::uint8_t FarByte(std::uint16_t segment, std::uint16_t offset);
inline std::uint8_t BiosByte(std::uint16_t offset) { return FarByte(0x40, offset); }
std::uint32_t BiosDword(std::uint16_t offset);

// The extended error of the last failed call (function 59h, DOS 3 and later), which loses
// the segment registers and more.
std::uint16_t ExtendedError(std::uint8_t& locus);

// Interrupt vectors, as segment:offset.
std::uint32_t GetVector(std::uint8_t number);
void SetVector(std::uint8_t number, std::uint32_t vector);
// A vector to a handler of the program's own, in its segment.
std::uint32_t OwnVector(void (*handler)());

// The segment of the program's code.
std::uint16_t CodeSegment();

// The version DOS reports: major in the high byte, minor (hundredths) in the low.
std::uint16_t Version();

// The handlers of dos_start.S, and what they leave.
extern "C" void dos_critical_handler();
extern "C" void dos_break_handler();
extern "C" volatile std::uint16_t dos_critical_error;
extern "C" std::uint8_t dos_major_version;
extern "C" std::uint16_t dos_psp_segment;
// Ends the program under any DOS, 1.0 included, with exit code 0.
extern "C" [[noreturn]] void dos_end_at_once();

// Ends the process with exit code 0.
[[noreturn]] void Exit();

}  // namespace zephron::dos
