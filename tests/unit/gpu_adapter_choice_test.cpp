// The adapter choice and the size checks of the GPU tests, over made-up adapter lists.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render_gpu/graphics.hpp"

namespace zirtavo {
namespace {

// Calls the adapter choice, the size checks and the error slot directly with values built here,
// and compares exact results, including the full French error texts. The choice and capacity tests
// are tables: each row holds an input and its expected answer, and a loop runs the rows. Only the
// prepare test goes through Graphics, with sizes that must be refused.
constexpr std::uint64_t mib = 1048576;

// Every adapter gets the same name, so rows can differ only in type, order and binding limit.
AdapterInfo adapter(AdapterType type, std::uint64_t binding = 128 * mib) { return {"adapter", type, binding}; }

struct ChoiceCase {
  const char* name;
  std::vector<AdapterInfo> adapters;
  AdapterPolicy policy;
  // Index into adapters, or nullopt when the policy admits none of them.
  std::optional<std::size_t> expected;
};

TEST(GpuAdapterChoice, RanksHardwareAndKeepsTheLastOfEqualRank) {
  using enum AdapterType;
  const auto product = AdapterPolicy::hardware_only;
  const auto tests = AdapterPolicy::admit_cpu_for_tests;
  // The last one wins only within a rank: with cpu, integrated, cpu under the tests policy the
  // answer is 1, although another cpu follows at index 2.
  const std::vector<ChoiceCase> cases = {
      {"discrete before integrated", {adapter(discrete_gpu), adapter(integrated_gpu)}, product, 0},
      {"integrated before discrete", {adapter(integrated_gpu), adapter(discrete_gpu)}, product, 1},
      {"two discrete: the last", {adapter(discrete_gpu), adapter(discrete_gpu)}, product, 1},
      {"integrated over virtual and other", {adapter(other), adapter(integrated_gpu), adapter(virtual_gpu)}, product, 1},
      {"virtual over other", {adapter(virtual_gpu), adapter(other)}, product, 0},
      {"two others: the last", {adapter(other), adapter(other)}, product, 1},
      {"no adapter at all", {}, product, std::nullopt},
      {"only a software renderer", {adapter(cpu)}, product, std::nullopt},
      {"software renderer skipped", {adapter(cpu), adapter(virtual_gpu), adapter(cpu)}, product, 1},
      {"other ranks above nothing", {adapter(other), adapter(cpu)}, product, 0},
      {"tests admit the software renderer", {adapter(cpu)}, tests, 0},
      {"tests still prefer hardware", {adapter(cpu), adapter(integrated_gpu), adapter(cpu)}, tests, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_adapter(c.adapters, c.policy), c.expected) << c.name;
  }
}

TEST(GpuAdapterChoice, VramSizeMustBeOneTo128Mib) {
  const std::string range = "La mémoire graphique à vérifier doit être comprise entre 1 et 128 Mio.";
  for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{129}, std::uint64_t{1048576}}) {
    const auto checked = check_vram_size(size);
    // Asserted, not expected, so that error() is never read from a result that succeeded.
    ASSERT_FALSE(checked.has_value()) << size;
    EXPECT_EQ(checked.error(), range) << size;
  }
  // Both ends of the range pass, while their neighbours 0 and 129 are refused above.
  for (std::uint64_t size : {1, 64, 128}) EXPECT_TRUE(check_vram_size(size).has_value()) << size;
}

TEST(GpuAdapterChoice, PrepareRefusesASizeOutOfRangeBeforeLookingForADevice) {
  for (std::uint64_t size : {0, 129}) {
    // The policy admits software renderers, and the exact range text below tells this refusal from
    // one for want of an adapter.
    const auto prepared = Graphics::prepare(size, AdapterPolicy::admit_cpu_for_tests);
    ASSERT_FALSE(prepared.has_value()) << size;
    EXPECT_EQ(prepared.error(), "La mémoire graphique à vérifier doit être comprise entre 1 et 128 Mio.");
  }
}

struct CapacityCase {
  std::uint64_t binding;  // the adapter's storage binding limit in bytes
  std::uint64_t size;     // the VRAM size asked for, in MiB
  bool fits;
};

TEST(GpuAdapterChoice, BufferMustFitTheBindingLimitCappedAt128Mib) {
  // Sizes are compared in bytes: 2 MiB + 4096 is 2101248, enough for 2 MiB (2097152) but not for 3
  // (3145728), and a limit one byte short of 64 MiB refuses 64.
  const std::vector<CapacityCase> cases = {
      {64 * mib, 100, false},       {64 * mib, 64, true},          {64 * mib, 65, false},
      {64 * mib - 1, 64, false},    {4294967295, 128, true},       {128 * mib, 128, true},
      {2 * mib + 4096, 2, true},    {2 * mib + 4096, 3, false},
  };
  for (const auto& c : cases) {
    const auto checked = check_buffer_capacity(c.size, adapter(AdapterType::discrete_gpu, c.binding));
    EXPECT_EQ(checked.has_value(), c.fits) << c.binding << " bytes, " << c.size << " MiB";
    if (!checked) {
      EXPECT_EQ(checked.error(), "La taille choisie dépasse la capacité d’un tampon GPU de ce pilote.");
    }
  }
}

TEST(GpuAdapterChoice, DeviceErrorSlotKeepsOnlyTheMostRecentTextUntilTaken) {
  // A take empties the slot, so the second one in a row finds nothing.
  DeviceErrorSlot slot;
  EXPECT_EQ(slot.take(), std::nullopt);
  slot.store("first");
  slot.store("second");
  EXPECT_EQ(slot.take(), "second");
  EXPECT_EQ(slot.take(), std::nullopt);
}

}  // namespace
}  // namespace zirtavo
