// Generation, elimination, back substitution and residual check of one LINPACK system.
//
// Every element sees the same operations in the same order as the plain column-by-column
// elimination (LU(r, c) − LU(m, c) × f, column m after column m, sums from −0.0 in increasing
// index), so the results are bit for bit those of the textbook loop; only the order in which
// different elements are visited changes. Multiplications and subtractions stay separate
// operations: the wide code is built for AVX2 without FMA, so they can never be fused.

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "linpack/linpack.hpp"

namespace zirtavo::linpack {

namespace {

constexpr std::size_t n = order;

// Columns eliminated together: their updates to the rest of the matrix are applied in one
// sweep, while each element still receives them one column at a time.
constexpr std::size_t panel = 16;
static_assert(n % panel == 0);

using v4d = double __attribute__((vector_size(32)));

// Vectors pass by reference only: these helpers are inlined into code built for different
// instruction sets, where passing them by value would not have one calling convention.
inline __attribute__((always_inline)) void load(v4d& value, const double* from) {
  std::memcpy(&value, from, sizeof value);
}
inline __attribute__((always_inline)) void store(double* to, const v4d& value) {
  std::memcpy(to, &value, sizeof value);
}

// ---- Generator ---------------------------------------------------------------------------

constexpr double draw_scale = 4294967295.0;

constexpr double value_of(std::uint64_t state) { return static_cast<double>(state >> 32) / draw_scale - 0.5; }

// Stepping four draws at once: s(k + 4) = M4 s(k) + C4, with M4 = M^4 and C4 = 1 + M + M^2 + M^3.
constexpr std::uint64_t m1 = generator_multiplier;
constexpr std::uint64_t m2 = m1 * m1;
constexpr std::uint64_t m3 = m2 * m1;
constexpr std::uint64_t m4 = m2 * m2;
constexpr std::uint64_t c4 = 1 + m1 + m2 + m3;

std::uint64_t fill_baseline(std::uint64_t state, double* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    state = state * m1 + 1;
    out[i] = value_of(state);
  }
  return state;
}

// Four draws at once: lane j holds the state of draw i + j. The 64-bit products modulo 2^64
// come from the 32-bit multiplier that AVX2 has: lo × lo + ((hi × lo + lo × hi) << 32).
__attribute__((target("avx2"))) std::uint64_t fill_avx2(std::uint64_t state, double* out, std::size_t count) {
  const std::size_t wide = count - count % 4;
  if (wide > 0) {
    __m256i lanes = _mm256_setr_epi64x(static_cast<long long>(state * m1 + 1),
                                       static_cast<long long>(state * m2 + (1 + m1)),
                                       static_cast<long long>(state * m3 + (1 + m1 + m2)),
                                       static_cast<long long>(state * m4 + c4));
    const __m256i m_lo = _mm256_set1_epi64x(static_cast<long long>(m4 & 0xFFFFFFFFu));
    const __m256i m_hi = _mm256_set1_epi64x(static_cast<long long>(m4 >> 32));
    const __m256i increment = _mm256_set1_epi64x(static_cast<long long>(c4));
    // (state >> 32) as a double, exactly: the high half placed in the mantissa of 2^52, minus 2^52.
    const __m256i two_52_bits = _mm256_set1_epi64x(0x4330000000000000);
    const __m256d two_52 = _mm256_set1_pd(4503599627370496.0);
    const __m256d scale = _mm256_set1_pd(draw_scale);
    const __m256d half = _mm256_set1_pd(0.5);
    for (std::size_t i = 0;; i += 4) {
      const __m256d high = _mm256_sub_pd(
          _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(lanes, 32), two_52_bits)), two_52);
      _mm256_storeu_pd(out + i, _mm256_sub_pd(_mm256_div_pd(high, scale), half));
      if (i + 4 == wide) break;
      const __m256i low_low = _mm256_mul_epu32(lanes, m_lo);
      const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(lanes, 32), m_lo),
                                             _mm256_mul_epu32(lanes, m_hi));
      lanes = _mm256_add_epi64(_mm256_add_epi64(low_low, _mm256_slli_epi64(cross, 32)), increment);
    }
    state = static_cast<std::uint64_t>(_mm256_extract_epi64(lanes, 3));
  }
  return fill_baseline(state, out + wide, count - wide);
}

// ---- Products of a matrix and a vector, each sum from −0.0 in increasing column ----------

// Eight rows at a time keep eight independent sums in flight.
inline __attribute__((always_inline)) void multiply_body(const double* matrix, const double* vector, double* out) {
  constexpr std::size_t rows_together = 8;
  static_assert(n % rows_together == 0);
  for (std::size_t r = 0; r < n; r += rows_together) {
    double sums[rows_together];
    for (double& sum : sums) sum = -0.0;
    for (std::size_t c = 0; c < n; ++c) {
      for (std::size_t k = 0; k < rows_together; ++k) sums[k] += matrix[(r + k) * n + c] * vector[c];
    }
    for (std::size_t k = 0; k < rows_together; ++k) out[r + k] = sums[k];
  }
}

__attribute__((target("avx2"))) void multiply_avx2(const double* matrix, const double* vector, double* out) {
  multiply_body(matrix, vector, out);
}
void multiply_baseline(const double* matrix, const double* vector, double* out) {
  multiply_body(matrix, vector, out);
}

// ---- Elimination ----------------------------------------------------------------------

// The row among m..159 with the largest |LU(r, m)|, the highest index on a tie. Magnitudes
// are compared as the bit patterns of the absolute values, which orders all finite values.
inline __attribute__((always_inline)) std::size_t pivot_row(const double* lu, std::size_t m) {
  std::size_t best = m;
  std::uint64_t best_bits = std::bit_cast<std::uint64_t>(std::fabs(lu[m * n + m]));
  for (std::size_t r = m + 1; r < n; ++r) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(std::fabs(lu[r * n + m]));
    if (bits >= best_bits) {
      best = r;
      best_bits = bits;
    }
  }
  return best;
}

// Rows `first` to `first` + 3, columns `column` to `column` + 7 receive the updates of the
// panel columns k .. k + panel − 1 in order; the multipliers sit in those columns of each row.
inline __attribute__((always_inline)) void update_tile(double* lu, std::size_t k, std::size_t first,
                                                       std::size_t column) {
  double* r0 = lu + first * n;
  double* r1 = r0 + n;
  double* r2 = r1 + n;
  double* r3 = r2 + n;
  v4d a0, b0, a1, b1, a2, b2, a3, b3;
  load(a0, r0 + column);
  load(b0, r0 + column + 4);
  load(a1, r1 + column);
  load(b1, r1 + column + 4);
  load(a2, r2 + column);
  load(b2, r2 + column + 4);
  load(a3, r3 + column);
  load(b3, r3 + column + 4);
  for (std::size_t j = k; j < k + panel; ++j) {
    v4d ua, ub;
    load(ua, lu + j * n + column);
    load(ub, lu + j * n + column + 4);
    const double f0 = r0[j], f1 = r1[j], f2 = r2[j], f3 = r3[j];
    a0 = a0 - ua * f0;
    b0 = b0 - ub * f0;
    a1 = a1 - ua * f1;
    b1 = b1 - ub * f1;
    a2 = a2 - ua * f2;
    b2 = b2 - ub * f2;
    a3 = a3 - ua * f3;
    b3 = b3 - ub * f3;
  }
  store(r0 + column, a0);
  store(r0 + column + 4, b0);
  store(r1 + column, a1);
  store(r1 + column + 4, b1);
  store(r2 + column, a2);
  store(r2 + column + 4, b2);
  store(r3 + column, a3);
  store(r3 + column + 4, b3);
}

using v4l = std::int64_t __attribute__((vector_size(32)));

// Which columns of the panel lie right of column m: only those are updated.
struct PanelMask {
  v4l right[panel / 4];
};

inline __attribute__((always_inline)) void make_panel_mask(PanelMask& mask, std::size_t k, std::size_t m) {
  const auto pivot = static_cast<std::int64_t>(m);
  const v4l pivot_column = {pivot, pivot, pivot, pivot};
  for (std::size_t v = 0; v < panel / 4; ++v) {
    const auto first = static_cast<std::int64_t>(k + 4 * v);
    const v4l columns = {first, first + 1, first + 2, first + 3};
    mask.right[v] = columns > pivot_column;
  }
}

// Row r within the panel: the panel's columns right of m updated with multiplier f (the whole
// panel width is computed, the other columns kept), the multiplier stored, and y.
inline __attribute__((always_inline)) void update_panel_row(double* lu, double* y, std::size_t k, std::size_t m,
                                                            const PanelMask& mask, std::size_t r, double f) {
  for (std::size_t v = 0; v < panel / 4; ++v) {
    v4d row, pivot;
    load(row, lu + r * n + k + 4 * v);
    load(pivot, lu + m * n + k + 4 * v);
    const v4d updated = row - pivot * f;
    store(lu + r * n + k + 4 * v, mask.right[v] ? updated : row);
  }
  lu[r * n + m] = f;
  y[r] = y[r] - f * y[m];
}

enum class Elimination { done, stopped, bad_pivot };

inline __attribute__((always_inline)) Elimination eliminate_body(double* lu, double* y,
                                                                 const std::atomic<bool>& stop,
                                                                 std::size_t& failed_column) {
  for (std::size_t k = 0; k < n; k += panel) {
    const std::size_t end = k + panel;
    // The panel, column by column. Multipliers are kept in the eliminated column: the updates
    // of the columns right of the panel are applied after it, and rows exchanged in the
    // meantime carry their pending multipliers with them.
    for (std::size_t m = k; m < end; ++m) {
      if (stop.load(std::memory_order_relaxed)) return Elimination::stopped;
      const std::size_t p = pivot_row(lu, m);
      if (p != m) {
        for (std::size_t c = k; c < n; ++c) std::swap(lu[m * n + c], lu[p * n + c]);
        std::swap(y[m], y[p]);
      }
      const double d = lu[m * n + m];
      if (!std::isfinite(d) || std::fabs(d) < pivot_threshold) {
        failed_column = m;
        return Elimination::bad_pivot;
      }
      PanelMask mask{};
      make_panel_mask(mask, k, m);
      // Multipliers four rows at a time: one vector division instead of four scalar ones.
      std::size_t r = m + 1;
      for (; r + 4 <= n; r += 4) {
        const v4d column = {lu[r * n + m], lu[(r + 1) * n + m], lu[(r + 2) * n + m], lu[(r + 3) * n + m]};
        const v4d divisor = {d, d, d, d};
        v4d factors = column / divisor;
        for (std::size_t i = 0; i < 4; ++i) update_panel_row(lu, y, k, m, mask, r + i, factors[i]);
      }
      for (; r < n; ++r) update_panel_row(lu, y, k, m, mask, r, lu[r * n + m] / d);
    }
    if (end == n) break;
    // The panel's own rows right of the panel, in column order.
    for (std::size_t j = k; j < end; ++j) {
      for (std::size_t r = j + 1; r < end; ++r) {
        const double f = lu[r * n + j];
        for (std::size_t c = end; c < n; ++c) lu[r * n + c] = lu[r * n + c] - lu[j * n + c] * f;
      }
    }
    // The rows below the panel, right of it.
    for (std::size_t column = end; column < n; column += 8) {
      for (std::size_t first = end; first < n; first += 4) update_tile(lu, k, first, column);
    }
  }
  return Elimination::done;
}

__attribute__((target("avx2"))) Elimination eliminate_avx2(double* lu, double* y, const std::atomic<bool>& stop,
                                                           std::size_t& failed_column) {
  return eliminate_body(lu, y, stop, failed_column);
}
Elimination eliminate_baseline(double* lu, double* y, const std::atomic<bool>& stop, std::size_t& failed_column) {
  return eliminate_body(lu, y, stop, failed_column);
}

// Back substitution, from the last row up; each sum from −0.0 in increasing column.
void back_substitute(const double* lu, double* y) {
  for (std::size_t i = n; i-- > 0;) {
    double t = -0.0;
    for (std::size_t j = i + 1; j < n; ++j) t += lu[i * n + j] * y[j];
    y[i] = (y[i] - t) / lu[i * n + i];
  }
}

bool has_avx2() { return __builtin_cpu_supports("avx2"); }

// The buffers of a system, in one aligned block: rows start on cache lines.
constexpr std::size_t doubles_per_system = 2 * n * n + 3 * n;
constexpr std::align_val_t system_alignment{64};

}  // namespace

double Generator::next() {
  state_ = state_ * generator_multiplier + 1;
  return value_of(state_);
}

void Generator::fill(std::span<double> values) {
  state_ = has_avx2() ? fill_avx2(state_, values.data(), values.size())
                      : fill_baseline(state_, values.data(), values.size());
}

std::unique_ptr<System> System::reserve() {
  void* raw = ::operator new(doubles_per_system * sizeof(double), system_alignment, std::nothrow);
  if (raw == nullptr) return nullptr;
  std::unique_ptr<System> system(new (std::nothrow) System());
  if (!system) {
    ::operator delete(raw, system_alignment);
    return nullptr;
  }
  auto* block = static_cast<double*>(raw);
  std::fill_n(block, doubles_per_system, 0.0);
  system->a_ = block;
  system->lu_ = block + n * n;
  system->x_true_ = block + 2 * n * n;
  system->b_ = system->x_true_ + n;
  system->y_ = system->b_ + n;
  return system;
}

System::~System() { ::operator delete(a_, system_alignment); }

void generate(Generator& generator, System& system) {
  generator.fill(system.x_true());
  generator.fill(system.a());
  double* a = system.a().data();
  for (std::size_t r = 0; r < n; ++r) a[r * n + r] += diagonal_boost;
  if (has_avx2()) {
    multiply_avx2(a, system.x_true().data(), system.b().data());
  } else {
    multiply_baseline(a, system.x_true().data(), system.b().data());
  }
}

Result<Solve> solve(System& system, const std::atomic<bool>& stop, std::size_t* failed_pivot) {
  std::memcpy(system.lu().data(), system.a().data(), n * n * sizeof(double));
  std::memcpy(system.y().data(), system.b().data(), n * sizeof(double));
  std::size_t column = 0;
  const Elimination outcome = has_avx2() ? eliminate_avx2(system.lu().data(), system.y().data(), stop, column)
                                         : eliminate_baseline(system.lu().data(), system.y().data(), stop, column);
  if (outcome == Elimination::stopped) return Solve::stopped;
  if (outcome == Elimination::bad_pivot) {
    if (failed_pivot != nullptr) *failed_pivot = column;
    return fail("Pivot LINPACK invalide.");
  }
  back_substitute(system.lu().data(), system.y().data());
  return Solve::solved;
}

Result<void> check_residual(System& system, double* failed_residual) {
  // LU is free once the solution is known: its first row holds A × y.
  double* products = system.lu().data();
  if (has_avx2()) {
    multiply_avx2(system.a().data(), system.y().data(), products);
  } else {
    multiply_baseline(system.a().data(), system.y().data(), products);
  }
  const std::span<double> b = system.b();
  for (std::size_t i = 0; i < n; ++i) {
    const double error = std::fabs(products[i] - b[i]) / std::max(std::fabs(b[i]), 1.0);
    // Written so that NaN fails too.
    if (!(error <= residual_tolerance)) {
      if (failed_residual != nullptr) *failed_residual = error;
      return fail("Le résidu numérique LINPACK dépasse la tolérance.");
    }
  }
  return {};
}

}  // namespace zirtavo::linpack
