// The machine and boot identity read over fake Linux trees, and over this machine.

#include "platform/boot_identity.hpp"

#include <gtest/gtest.h>

#include "support/system_fakes.hpp"

namespace zirtavo::testing {
namespace {

TEST(BootIdentity, ReadsTheMachineIdAndTheKernelsBootId) {
  const auto identity = platform::boot_identity(fixture("intel-desktop"));
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->machine, "5c0b7e4a2f1d4e6b9a3c8d7e6f5a4b3c");
  EXPECT_EQ(identity->boot, "b2f4c6d8-1a3e-4c5b-9d7f-0e2a4c6e8f01");
}

// A machine without a machine id (a small initramfs, a container) cannot be told from another.
TEST(BootIdentity, NothingWithoutTheMachineId) {
  EXPECT_FALSE(platform::boot_identity(fixture("small-vm")).has_value());
}

// The running system's identity stays the same within its boot.
TEST(BootIdentity, ThisMachinesIdentityIsStable) {
  const auto first = platform::boot_identity();
  ASSERT_TRUE(first.has_value()) << "this machine has /etc/machine-id and a kernel boot_id";
  EXPECT_EQ(platform::boot_identity(), first);
  EXPECT_EQ(first->boot.size(), 36u);
}

}  // namespace
}  // namespace zirtavo::testing
