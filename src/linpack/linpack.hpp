#pragma once
// The LINPACK worker: random, diagonally dominant 160 × 160 systems with a known solution,
// solved by Gaussian elimination with partial pivoting, each solution checked by its residual.
// Messages are French, as the dashboard shows them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core/result.hpp"
#include "core/work_control.hpp"

namespace zirtavo::linpack {

inline constexpr std::size_t order = 160;
inline constexpr double diagonal_boost = 160.0;
inline constexpr double pivot_threshold = 2.220446049250313e-16;  // 2^-52
inline constexpr double residual_tolerance = 1e-8;
inline constexpr std::uint64_t generator_multiplier = 0x5851F42D4C957F2D;

// The worker's random numbers: a 64-bit linear congruential state, one value in [-0.5, 0.5]
// per draw. The state continues from one system to the next.
class Generator {
 public:
  explicit Generator(std::uint64_t index) : state_(index + 1) {}
  double next();
  // Fills `values` with the next values.size() draws, in order.
  void fill(std::span<double> values);
  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

// One worker's buffers, reserved once and reused for every solve. Matrices are row-major:
// element (r, c) at r × 160 + c.
class System {
 public:
  // Reserves the buffers; nothing when memory is short.
  static std::unique_ptr<System> reserve();

  std::span<double> a() { return {a_, order * order}; }
  std::span<double> lu() { return {lu_, order * order}; }
  std::span<double> x_true() { return {x_true_, order}; }
  std::span<double> b() { return {b_, order}; }
  std::span<double> y() { return {y_, order}; }

  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

 private:
  System() = default;
  double* a_ = nullptr;
  double* lu_ = nullptr;
  double* x_true_ = nullptr;
  double* b_ = nullptr;
  double* y_ = nullptr;
};

// Draws the solution, then the matrix row by row, boosts the diagonal, and computes b = A x.
void generate(Generator& generator, System& system);

// What a solve ended with when no pivot failed.
enum class Solve { solved, stopped };

// Copies A and b into LU and y, eliminates with partial pivoting (reading `stop` at each
// column) and back-substitutes, leaving the solution in y. Fails with "Pivot LINPACK invalide.",
// and then stores the column whose pivot failed into `failed_pivot` when one is given.
Result<Solve> solve(System& system, const std::atomic<bool>& stop, std::size_t* failed_pivot = nullptr);

// Fails with "Le résidu numérique LINPACK dépasse la tolérance." when y does not reproduce b,
// and then stores the first scaled residual over the tolerance into `failed_residual` when one
// is given.
Result<void> check_residual(System& system, double* failed_residual = nullptr);

// The worker function for the harness: solves and checks systems until `stop`, adding 1 to
// `verified` per verified solution.
Result<void> run(std::uint64_t index, WorkControl& control);

// Fault seam: the tests and the self-test corrupt a computed solution through it to prove that
// the residual check finds the fault. A normal run never sets it.
struct TestHooks {
  // Called with each computed solution before its residual is checked.
  std::function<void(std::span<double> solution)> solution;
  // The residual check's verdict is ignored, as a broken detector would.
  bool ignore_residual = false;
};

// `run` with the test hooks in place.
Result<void> run_with_hooks(std::uint64_t index, WorkControl& control, const TestHooks& hooks);

}  // namespace zirtavo::linpack
