// The start of the process on POSIX, before anything else opens a file.
#pragma once

namespace zephron {

// Puts /dev/null on any of the descriptors 0, 1 and 2 that the process was started without,
// so that no file opened later can take one of those numbers and receive console output.
void ReserveStandardDescriptors();

}  // namespace zephron
