/*
 * Checks the LINPACK worker from its random numbers up to its run loop. A Generator fills a System
 * with a matrix, a known solution and the matching right-hand side; solve() then leaves its
 * factors and answer in that System, and check_residual() judges them. The answers are compared
 * exactly with a plain elimination written here, so a change in the order or rounding of the
 * arithmetic shows up as a failure. The last tests drive the whole worker through a WorkControl,
 * whose verified counter must count just the solves that passed the check.
 */
#include "linpack/linpack.hpp"

#include <bit>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace zirtavo::linpack {
namespace {

constexpr std::size_t n = order;

// The textbook elimination, column after column, written plainly as a reference: the worker's
// solution must match it bit for bit.
std::vector<double> reference_solution(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> lu = a, y = b;
  for (std::size_t m = 0; m < n; ++m) {
    std::size_t p = m;
    for (std::size_t r = m + 1; r < n; ++r) {
      // With >= a tie moves the pivot to the later row; > would keep the earlier one and change
      // the row order, and so the rounding.
      if (std::fabs(lu[r * n + m]) >= std::fabs(lu[p * n + m])) p = r;
    }
    // The exchange starts at column m because nothing reads the columns to its left again:
    // multipliers are applied to y at once and back substitution uses just the upper triangle.
    for (std::size_t c = m; c < n; ++c) std::swap(lu[m * n + c], lu[p * n + c]);
    std::swap(y[m], y[p]);
    const double d = lu[m * n + m];
    for (std::size_t r = m + 1; r < n; ++r) {
      const double f = lu[r * n + m] / d;
      // Product and subtraction are rounded separately. A fused multiply-add here or in the worker
      // alone would break the exact match.
      for (std::size_t c = m + 1; c < n; ++c) lu[r * n + c] = lu[r * n + c] - lu[m * n + c] * f;
      y[r] = y[r] - f * y[m];
    }
  }
  // Rows go from the last to the first, since row i needs the finished y of the rows below it.
  // Testing before the decrement lets the unsigned index reach 0 without wrapping.
  for (std::size_t i = n; i-- > 0;) {
    // Negative zero is the neutral start of a sum: adding it changes no value, while a start of
    // +0.0 would turn a sum of -0.0 into +0.0.
    double t = -0.0;
    for (std::size_t j = i + 1; j < n; ++j) t = t + lu[i * n + j] * y[j];
    y[i] = (y[i] - t) / lu[i * n + i];
  }
  return y;
}

// A span has no equality operator and only views the System, which the next generate() overwrites;
// a vector can be compared and kept.
std::vector<double> copy(std::span<const double> values) { return {values.begin(), values.end()}; }

std::unique_ptr<System> reserve() {
  auto system = System::reserve();
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns one.
  EXPECT_NE(system, nullptr);
  return system;
}

TEST(LinpackGenerator, FirstDrawOfWorkerZeroUsesTheFirstState) {
  Generator generator(0);
  const double first = generator.next();
  // State is read after the draw, so the draw steps first and then uses the new state. Dividing
  // its high half by 2^32 - 1 and taking off 0.5 puts draws between -0.5 and 0.5, both included.
  EXPECT_EQ(generator.state(), 0x5851F42D4C957F2Eu);
  // The high half of that state is 0x5851F42D = 1481765933.
  EXPECT_EQ(first, 1481765933.0 / 4294967295.0 - 0.5);
  EXPECT_NEAR(first, -0.155, 0.001);
}

TEST(LinpackGenerator, FillingEqualsDrawingOneByOne) {
  for (const std::size_t count : {1u, 3u, 4u, 7u, 160u, 25600u}) {
    Generator one_by_one(5), filled(5);
    std::vector<double> values(count);
    filled.fill(values);
    // Comparing bit patterns tells -0.0 from 0.0, which == would not. The final states must match
    // too, so that fill() and next() can be mixed on one stream.
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(std::bit_cast<std::uint64_t>(values[i]),
                                                      std::bit_cast<std::uint64_t>(one_by_one.next()))
        << count << " " << i;
    EXPECT_EQ(filled.state(), one_by_one.state());
  }
}

TEST(LinpackSystem, GeneratedSystemsAreDominantAndConsistent) {
  auto system = reserve();
  Generator generator(0);
  generate(generator, *system);
  const auto a = copy(system->a());
  const auto x = copy(system->x_true());
  for (std::size_t r = 0; r < n; ++r) {
    double off_diagonal = 0;
    for (std::size_t c = 0; c < n; ++c) {
      if (c != r) off_diagonal += std::fabs(a[r * n + c]);
    }
    // 79.5 is 159 entries of at most 0.5. The diagonal is at least 159.5, so it outweighs the rest
    // of its row and the matrix cannot be singular.
    EXPECT_LE(off_diagonal, 79.5);
    EXPECT_GE(std::fabs(a[r * n + r]), 159.5);
    double sum = -0.0;
    // The sum must run left to right from -0.0 as written, because b is compared exactly and
    // another order could round differently.
    for (std::size_t c = 0; c < n; ++c) sum = sum + a[r * n + c] * x[c];
    EXPECT_EQ(system->b()[r], sum) << r;
  }
  // The same worker draws the same systems; another worker draws others.
  auto again = reserve();
  Generator same(0);
  generate(same, *again);
  EXPECT_EQ(copy(again->a()), a);
  Generator other(1);
  generate(other, *again);
  EXPECT_NE(copy(again->a()), a);
}

TEST(LinpackSolve, MatchesTheTextbookEliminationBitForBit) {
  auto system = reserve();
  const std::atomic<bool> stop{false};
  for (const std::uint64_t index : {0u, 1u}) {
    // One generator serves three solves, so each takes the next system of the stream in the same
    // reused memory.
    Generator generator(index);
    for (int solve_number = 0; solve_number < 3; ++solve_number) {
      generate(generator, *system);
      // The reference works on copies taken before solve() runs, so nothing solve() does to the
      // System can reach it.
      const auto expected = reference_solution(copy(system->a()), copy(system->b()));
      auto solved = solve(*system, stop);
      ASSERT_TRUE(solved.has_value()) << solved.error();
      ASSERT_EQ(*solved, Solve::solved);
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(system->y()[i], expected[i]) << index << " " << i;
      for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(system->y()[i], system->x_true()[i], 1e-12);
      EXPECT_TRUE(check_residual(*system).has_value());
    }
  }
}

TEST(LinpackSolve, PivotTieTakesTheHigherRowAndRowExchangesKeepTheAnswer) {
  auto system = reserve();
  // A small-valued matrix whose first column is largest in rows 5 and 9 with equal magnitude,
  // and elsewhere random, so that every column needs an exchange.
  Generator generator(3);
  generate(generator, *system);
  std::span<double> a = system->a();
  // Without the boost the entries are back near the range -0.5 to 0.5, which makes the 2.0 and
  // -2.0 set next the largest in column 0.
  for (std::size_t r = 0; r < n; ++r) a[r * n + r] -= diagonal_boost;
  a[5 * n] = 2.0;
  a[9 * n] = -2.0;
  // Row 9 gets recognisable values, so the check on LU below can tell that it was chosen over row
  // 5.
  for (std::size_t c = 1; c < n; ++c) a[9 * n + c] = static_cast<double>(c) / 1000.0;
  std::span<double> b = system->b();
  for (std::size_t r = 0; r < n; ++r) b[r] = static_cast<double>(r % 7) - 3.0;
  const auto expected = reference_solution(copy(a), copy(b));
  const std::atomic<bool> stop{false};
  auto solved = solve(*system, stop);
  ASSERT_TRUE(solved.has_value()) << solved.error();
  // Row 0 of LU is the first pivot row, never changed after its exchange: row 9.
  for (std::size_t c = 1; c < n; ++c) ASSERT_EQ(system->lu()[c], static_cast<double>(c) / 1000.0) << c;
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(system->y()[i], expected[i]) << i;
}

TEST(LinpackSolve, SingularOrInvalidMatricesHaveNoValidPivot) {
  auto system = reserve();
  const std::atomic<bool> stop{false};
  // A constant matrix has no second pivot: with 1e-300 the multiplier is 1 and 1e-300 - 1e-300
  // leaves 0, if the tiny first pivot was accepted at all. NaN makes every ordered comparison
  // false, so it must fail the pivot test as well.
  for (const double fill : {0.0, 1e-300, std::nan("")}) {
    std::ranges::fill(system->a(), fill);
    std::ranges::fill(system->b(), 1.0);
    auto solved = solve(*system, stop);
    ASSERT_FALSE(solved.has_value()) << fill;
    EXPECT_EQ(solved.error(), "Pivot LINPACK invalide.");
  }
}

TEST(LinpackSolve, StopDuringEliminationDropsTheSolve) {
  auto system = reserve();
  Generator generator(0);
  generate(generator, *system);
  const std::atomic<bool> stop{true};
  auto solved = solve(*system, stop);
  // A stop is a normal outcome carried as a value, not an error.
  ASSERT_TRUE(solved.has_value());
  EXPECT_EQ(*solved, Solve::stopped);
}

TEST(LinpackWorker, ADisturbedSolutionFailsTheResidualCheck) {
  WorkControl control;
  TestHooks hooks;
  int solutions = 0;
  hooks.solution = [&](std::span<double> y) {
    // The third solution is off by one part in a million in one row.
    if (++solutions == 3) y[77] *= 1.000001;
  };
  // No stop is requested, so the failed check on the third solution is what ends the run, with the
  // two before it counted.
  auto outcome = run_with_hooks(0, control, hooks);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), "Le résidu numérique LINPACK dépasse la tolérance.");
  EXPECT_EQ(control.verified.load(), 2u);
}

TEST(LinpackWorker, StopAlreadySetCountsNothing) {
  WorkControl control;
  control.request_stop();
  EXPECT_TRUE(run(0, control).has_value());
  EXPECT_EQ(control.verified.load(), 0u);
}

}  // namespace
}  // namespace zirtavo::linpack
