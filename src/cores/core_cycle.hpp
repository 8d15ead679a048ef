#pragma once
// The per-core cycle: each planned core in turn carries the CPU and LINPACK
// workloads on its pinned workers, round after round, through the driver's own
// execution and sampling, and each slot ends with the core's verdict.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cores/core_plan.hpp"
#include "report/run_record.hpp"
#include "platform/cpu_topology.hpp"
#include "platform/system.hpp"

namespace zirtavo {
struct ExecuteFaults;
}

namespace zirtavo::cores {

enum class CoreWorkload : std::uint8_t { cpu, linpack, both };

struct CycleRequest {
  std::uint64_t seconds = 60;  // per core and round
  std::uint64_t rounds = 1;
  std::size_t threads = 1;
  CoreWorkload workload = CoreWorkload::both;
  std::vector<std::size_t> cores;  // every usable core when empty
  Order order = Order::alternate;
  bool stop_on_error = false;
  std::optional<float> max_temp_c;
  bool operator==(const CycleRequest&) const = default;
};

enum class Verdict : std::uint8_t {
  passed,
  failed,             // a verifier found a wrong result
  ran_elsewhere,      // a worker was seen on a processor it was not pinned to
  insufficient_work,  // the slot ended before a full verification pass
  temperature_limit,
  unavailable,  // the slot could not run (a worker could not be pinned, no
                // sensor for --max-temp)
  cancelled,
};

std::string_view json_name(Verdict verdict);
// "réussi", "erreur de calcul", ...
std::string_view verdict_words(Verdict verdict);

// One workload run on the core: the driver's row with its facts, what the
// workers ran on.
struct PartResult {
  TestOutcome outcome;
  std::vector<std::uint32_t> observed;
  // The highest frequency among the pinned processors in the slot's samples, in
  // MHz.
  std::optional<std::uint64_t> highest_mhz;
  // The verified rate against the median core of the same kind in this round
  // and workload.
  std::optional<double> rate_ratio;
  bool slower = false;
};

struct SlotResult {
  std::size_t round = 1;  // from 1
  std::size_t core = 0;
  platform::CoreKind kind = platform::CoreKind::uniform;
  // Every logical processor of the core, and those its workers were pinned to.
  std::vector<std::uint32_t> processors;
  std::vector<std::uint32_t> pinned;
  std::vector<std::uint32_t> observed;
  std::vector<PartResult> parts;
  Verdict verdict = Verdict::passed;
  std::optional<std::uint64_t> highest_mhz;
  std::optional<float> max_cpu_temperature_c;
  // What ended the slot, for a verdict other than passed.
  std::optional<std::string> detail;
};

// Told of each slot as it starts and ends (the journal, the dashboard's grid),
// on the cycle's thread.
class CycleListener {
 public:
  virtual ~CycleListener() = default;
  // `tests`: what the slot will run, in order; it may stop after the first.
  virtual void slot_started(std::size_t round, const Slot& slot, const std::vector<Test>& tests) = 0;
  virtual void slot_ended(const SlotResult& result) = 0;
  // Each test of a slot and every sample the driver takes during it; `part` counts the tests
  // started across the cycle from 0.
  virtual void part_started(std::size_t part, const Test& test) {
    (void)part;
    (void)test;
  }
  // `kept` says whether the part's row keeps the sample.
  virtual void sample_taken(std::size_t part, Kind kind, const Sample& sample, bool kept) {
    (void)part;
    (void)kind;
    (void)sample;
    (void)kept;
  }
  virtual void part_ended(std::size_t part, const TestOutcome& outcome) {
    (void)part;
    (void)outcome;
  }
};

struct CycleResult {
  CorePlan plan;
  std::vector<SlotResult> slots;
  // Cores that failed and were left out of the later rounds.
  std::vector<std::size_t> failed_cores;
  bool cancelled = false;
  bool stopped_on_error = false;
};

// A fault handed to the slots of one core only (tests).
struct CoreFault {
  std::size_t core = 0;
  const ExecuteFaults* faults = nullptr;
};

CycleResult run_cycle(const CycleRequest& request, const platform::CpuTopology& topology,
                      platform::SystemSnapshot& snapshot, platform::ComponentList* components,
                      const std::atomic<bool>& cancel, CycleListener* listener,
                      std::optional<CoreFault> fault = std::nullopt);

// The tests one slot runs, in order: the CPU chains, LINPACK, or the first half of the time for
// each.
std::vector<Test> slot_tests(const CycleRequest& request, const Slot& slot);

// Fills each part's rate ratio and slower flag: per round, workload and core
// kind, against the median verified rate of the parts that passed.
void compare_rates(std::vector<SlotResult>& slots);

// "Cœur 5 (processeurs logiques 10 et 11) : erreur de calcul", one per failed
// slot.
std::vector<std::string> failure_lines(const CycleResult& result);

// 0 when every slot passed, 1 otherwise, 130 when interrupted.
int exit_status(const CycleResult& result, int interrupted_status);

inline constexpr double slower_ratio = 0.85;
inline constexpr std::string_view slower_words = "plus lent que les autres cœurs";

}  // namespace zirtavo::cores
