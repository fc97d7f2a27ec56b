// What the compiler and the header-only parts of the C++ library call, for a program that
// links nothing else: the memory and string primitives, a heap between the end of the data
// and the stack, operator new and delete, and the library's error helpers, which end the run
// through the one failure path.
#include <bits/functexcept.h>  // the helpers' own declarations, to define them alike
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>

#include "platform/dos/dos_runtime.h"

extern "C" {
extern char _end[];
extern std::uint32_t dos_heap_end;  // set by the start-up code

// The string instructions, which cost one step per repetition, not a loop's several; the
// copy and the fill go four bytes at a time. The direction flag is clear throughout the
// program, as the compiler's code expects.
void* memcpy(void* dest, const void* src, std::size_t n) {
  void* d = dest;
  std::size_t words = n / 4;
  std::size_t rest = n % 4;
  asm volatile("rep movsl\n\tmovl %[rest], %%ecx\n\trep movsb"
               : "+D"(d), "+S"(src), "+c"(words)
               : [rest] "r"(rest)
               : "memory");
  return dest;
}

void* memmove(void* dest, const void* src, std::size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  if (d <= s || d >= s + n) return memcpy(dest, src, n);
  // Overlapping with the source ahead: backwards, from the last byte.
  d += n - 1;
  s += n - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dest;
}

void* memset(void* dest, int c, std::size_t n) {
  void* d = dest;
  const std::uint32_t pattern = static_cast<unsigned char>(c) * 0x01010101u;
  std::size_t words = n / 4;
  std::size_t rest = n % 4;
  asm volatile("rep stosl\n\tmovl %[rest], %%ecx\n\trep stosb"
               : "+D"(d), "+c"(words)
               : "a"(pattern), [rest] "r"(rest)
               : "memory");
  return dest;
}

int memcmp(const void* a, const void* b, std::size_t n) {
  if (n == 0) return 0;
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  // REPE CMPSB stops behind the first pair that differs, or behind the last.
  asm volatile("repe cmpsb" : "+S"(x), "+D"(y), "+c"(n) : : "memory", "cc");
  return x[-1] == y[-1] ? 0 : (x[-1] < y[-1] ? -1 : 1);
}

void* memchr(const void* s, int c, std::size_t n) {
  if (n == 0) return nullptr;
  const auto* p = static_cast<const unsigned char*>(s);
  // REPNE SCASB stops behind the first match, or behind the last byte.
  asm volatile("repne scasb" : "+D"(p), "+c"(n) : "a"(c) : "memory", "cc");
  return p[-1] == static_cast<unsigned char>(c) ? const_cast<unsigned char*>(p - 1) : nullptr;
}

std::size_t strlen(const char* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Static destructors never run: the process ends through DOS, and no destructor of ours may
// write a file or the screen behind the end of the run's back.
int atexit(void (*)()) { return 0; }

void __cxa_pure_virtual() { std::terminate(); }
void abort() { std::terminate(); }
}

namespace zephron::dos {

namespace {

// The heap: blocks one after the other from the end of the data to the stack's reserve,
// each headed by its size; first fit, with free neighbours joined as they are passed.
struct Block {
  std::uint16_t size;  // the whole block, header included, a multiple of 4
  std::uint16_t used;
};
constexpr std::size_t kHeader = sizeof(Block);

Block* g_first = nullptr;
Block* g_limit = nullptr;

void Start() {
  auto begin = reinterpret_cast<std::uintptr_t>(_end);
  begin = (begin + 3) & ~std::uintptr_t{3};
  const std::uintptr_t end = dos_heap_end & ~std::uint32_t{3};
  g_first = reinterpret_cast<Block*>(begin);
  g_limit = reinterpret_cast<Block*>(end);
  // Blocks are at most 64 KiB - 4 long, which the segment cannot exceed anyway.
  g_first->size = static_cast<std::uint16_t>(end - begin);
  g_first->used = 0;
}

Block* Next(Block* block) {
  return reinterpret_cast<Block*>(reinterpret_cast<char*>(block) + block->size);
}

// Joins the free blocks that follow a free block into it.
void Join(Block* block) {
  while (Next(block) < g_limit && !Next(block)->used) {
    block->size = static_cast<std::uint16_t>(block->size + Next(block)->size);
  }
}

// Large blocks go alternately to the lowest and to the highest place that fits. A text that
// grows by doubling then always finds its next block at the other end of the heap, so its
// block may grow to two thirds of the heap, where blocks laid one after the other, each
// behind the freed ones too small for it, would stop it at two sevenths.
constexpr std::size_t kLarge = 1024;
bool g_large_at_top = false;

}  // namespace

void* Allocate(std::size_t size) {
  if (!g_first) Start();
  if (size > 0xFFF0) return nullptr;
  const std::size_t need = (size + kHeader + 3) & ~std::size_t{3};
  const bool at_top = need >= kLarge && g_large_at_top;
  Block* chosen = nullptr;
  for (Block* block = g_first; block < g_limit; block = Next(block)) {
    if (block->used) continue;
    Join(block);
    if (block->size < need) continue;
    chosen = block;
    if (!at_top) break;
  }
  if (!chosen) return nullptr;
  if (need >= kLarge) g_large_at_top = !g_large_at_top;
  if (chosen->size - need >= kHeader + 4) {
    const std::size_t rest = chosen->size - need;
    if (at_top) {
      chosen->size = static_cast<std::uint16_t>(rest);
      chosen = Next(chosen);
    } else {
      Block* after = reinterpret_cast<Block*>(reinterpret_cast<char*>(chosen) + need);
      after->size = static_cast<std::uint16_t>(rest);
      after->used = 0;
    }
    chosen->size = static_cast<std::uint16_t>(need);
  }
  chosen->used = 1;
  return reinterpret_cast<char*>(chosen) + kHeader;
}

void Release(void* p) {
  if (p) reinterpret_cast<Block*>(static_cast<char*>(p) - kHeader)->used = 0;
}

}  // namespace zephron::dos

namespace {
std::new_handler g_new_handler = nullptr;
std::terminate_handler g_terminate_handler = nullptr;

// As the standard has it: ask the handler for memory until there is some; without one, the
// run ends with its out-of-memory report.
void* NewOrEnd(std::size_t size) {
  for (;;) {
    if (void* p = zephron::dos::Allocate(size)) return p;
    if (!g_new_handler) zephron::dos::EndOutOfMemory();
    g_new_handler();
  }
}
}  // namespace

namespace std {
new_handler set_new_handler(new_handler handler) noexcept {
  new_handler old = g_new_handler;
  g_new_handler = handler;
  return old;
}
new_handler get_new_handler() noexcept { return g_new_handler; }

terminate_handler set_terminate(terminate_handler handler) noexcept {
  terminate_handler old = g_terminate_handler;
  g_terminate_handler = handler;
  return old;
}
terminate_handler get_terminate() noexcept { return g_terminate_handler; }
void terminate() noexcept {
  if (g_terminate_handler) g_terminate_handler();
  zephron::dos::EndAfterLibraryError();
}

// The library's error helpers: a bad allocation or a length past any the segment can hold
// is memory that ran out; anything else cannot happen in this program and is reported as such.
void __throw_bad_alloc() { zephron::dos::EndOutOfMemory(); }
void __throw_bad_array_new_length() { zephron::dos::EndOutOfMemory(); }
void __throw_length_error(const char*) { zephron::dos::EndOutOfMemory(); }
void __throw_logic_error(const char*) { zephron::dos::EndAfterLibraryError(); }
void __throw_out_of_range(const char*) { zephron::dos::EndAfterLibraryError(); }
void __throw_out_of_range_fmt(const char*, ...) { zephron::dos::EndAfterLibraryError(); }
void __throw_invalid_argument(const char*) { zephron::dos::EndAfterLibraryError(); }
void __throw_bad_function_call() { zephron::dos::EndAfterLibraryError(); }
}  // namespace std

void* operator new(std::size_t size) { return NewOrEnd(size); }
void* operator new[](std::size_t size) { return NewOrEnd(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return zephron::dos::Allocate(size);
}
void operator delete(void* p) noexcept { zephron::dos::Release(p); }
void operator delete[](void* p) noexcept { zephron::dos::Release(p); }
void operator delete(void* p, std::size_t) noexcept { zephron::dos::Release(p); }
void operator delete[](void* p, std::size_t) noexcept { zephron::dos::Release(p); }
