// The machine and boot identity as Windows gives them: the MachineGuid and the boot time, the
// same for the whole boot.

#include "platform/boot_identity.hpp"

#include <gtest/gtest.h>

namespace zirtavo {
namespace {

TEST(BootIdentity, TheMachineGuidAndTheBootTimeStayTheSame) {
  const auto first = platform::boot_identity();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->machine.size(), 36u) << first->machine;  // a GUID without braces
  ASSERT_TRUE(first->boot.starts_with("booted-")) << first->boot;
  EXPECT_GT(first->boot.size(), std::string("booted-").size());
  EXPECT_EQ(platform::boot_identity(), first);
}

}  // namespace
}  // namespace zirtavo
