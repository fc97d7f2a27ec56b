// A 32-bit build with 32-bit file offsets and inode numbers cannot list a directory of a
// large file system: readdir fails with EOVERFLOW, and the letter-case rule finds nothing.
// The whole build takes the same definitions as this test.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <ctime>

namespace zephron {
namespace {

TEST(LargeFiles, OffsetsInodesAndTimesAreSixtyFourBitsWide) {
  EXPECT_EQ(sizeof(off_t), 8u);
  EXPECT_EQ(sizeof(ino_t), 8u);
  EXPECT_EQ(sizeof(std::time_t), 8u);
}

}  // namespace
}  // namespace zephron
