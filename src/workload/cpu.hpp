#pragma once
// The CPU worker: batches of integer mixing rounds undone by their inverse rounds, with a
// floating-point sequence that must come back to its start, each batch checked.

#include <cstdint>

#include "core/result.hpp"
#include "core/work_control.hpp"

namespace zirtavo::workload {

inline constexpr std::uint64_t cpu_multiplier = 0x9E3779B97F4A7C15;          // K, also the seed step
inline constexpr std::uint64_t cpu_addend = 0xD1B54A32D192ED03;              // A
inline constexpr std::uint64_t cpu_inverse_multiplier = 0xF1DE83E19937733D;  // K⁻¹ modulo 2^64
inline constexpr std::uint64_t cpu_inverse_addend = 0x8A47CEE458E02D49;      // B = −A × K⁻¹ modulo 2^64
inline constexpr int cpu_rounds = 4096;
inline constexpr double cpu_float_undo = 0.75;  // what each floating-point step takes back

static_assert(cpu_multiplier * cpu_inverse_multiplier == 1);
static_assert(cpu_inverse_addend == 0 - cpu_addend * cpu_inverse_multiplier);

// Runs batches from seed `index` until `stop`, adding 1 to `verified` per verified batch.
// Fails with "CPU verification failed in worker " + index.
Result<void> cpu(std::uint64_t index, WorkControl& control);

// One batch from `seed`, undone with `inverse_addend`: true when both chains came back.
bool cpu_batch_verifies(std::uint64_t seed, std::uint64_t inverse_addend = cpu_inverse_addend,
                        double float_undo = cpu_float_undo);

}  // namespace zirtavo::workload
