// The raw-mode count every system's file layer keeps per device.
#include "platform/raw_mode_users.h"

#include <gtest/gtest.h>

namespace zephron {
namespace {

// What the first handle found is what the last one puts back, whatever came between; each
// device counts on its own.
TEST(RawModeUsers, TheFirstHandlesSettingsComeBackWithTheLast) {
  RawModeUsers<int, int> users;
  EXPECT_EQ(users.Found(7), nullptr);
  users.Add(7, 100);
  users.Add(7, 555);  // found raw by the second handle: not what is put back
  users.Add(8, 200);
  ASSERT_NE(users.Found(7), nullptr);
  EXPECT_EQ(*users.Found(7), 100);

  int back = -1;
  EXPECT_FALSE(users.Remove(7, back));
  EXPECT_EQ(back, -1);
  EXPECT_TRUE(users.Remove(7, back));
  EXPECT_EQ(back, 100);
  EXPECT_EQ(users.Found(7), nullptr);
  EXPECT_FALSE(users.Remove(7, back)) << "a device with no handle left has nothing to put back";

  EXPECT_TRUE(users.Remove(8, back));
  EXPECT_EQ(back, 200);
  // Raw again later: what it has then is kept, not what it had the first time.
  users.Add(7, 300);
  EXPECT_TRUE(users.Remove(7, back));
  EXPECT_EQ(back, 300);
}

}  // namespace
}  // namespace zephron
