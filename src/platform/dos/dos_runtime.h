// The DOS program's own runtime: its heap, and the ends of the run that the library's error
// helpers take.
#pragma once

#include <cstddef>

namespace zephron::dos {

// A block of `size` bytes from the heap, or nullptr when none is left.
void* Allocate(std::size_t size);
void Release(void* p);

// The run ends with "Out of memory" / "Unprintable error", through the one failure path.
[[noreturn]] void EndOutOfMemory();
[[noreturn]] void EndAfterLibraryError();

}  // namespace zephron::dos
