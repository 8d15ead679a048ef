/*
 * Turns verdicts into fixed words, splits a slot's time into the tests it runs, and judges a
 * finished cycle. Data flows one way: slot_tests sets up each slot's work, compare_rates then
 * reads the verified rates of all slots together and writes a ratio and a flag back into each
 * passed part, and failure_lines and exit_status only read the slots' verdicts. The ratios compare
 * cores with one another, so compare_rates needs the finished slots of a round at once.
 */
#include "cores/core_cycle.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

namespace zirtavo::cores {

namespace {

// Takes a copy because it sorts. The list must not be empty: with no values the even branch would
// index before the start. The values 80, 98, 100 give 98, and 80, 100 give 90.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

std::string_view json_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::passed:
      return "passed";
    case Verdict::failed:
      return "failed";
    case Verdict::ran_elsewhere:
      return "ran_elsewhere";
    case Verdict::insufficient_work:
      return "insufficient_work";
    case Verdict::temperature_limit:
      return "temperature_limit";
    case Verdict::unavailable:
      return "unavailable";
    case Verdict::cancelled:
      return "cancelled";
  }
  // Reached only by a value outside the enumerators, since each case returns. With no default
  // label, a compiler can still warn about an enumerator left without a case.
  return "unavailable";
}

std::string_view verdict_words(Verdict verdict) {
  switch (verdict) {
    case Verdict::passed:
      return "réussi";
    case Verdict::failed:
      return "erreur de calcul";
    case Verdict::ran_elsewhere:
      return "exécuté hors de ce cœur";
    case Verdict::insufficient_work:
      return "trop peu de travail vérifié";
    case Verdict::temperature_limit:
      return "limite de température atteinte";
    case Verdict::unavailable:
      return "non exécuté";
    case Verdict::cancelled:
      return "interrompu";
  }
  return "non exécuté";
}

std::vector<Test> slot_tests(const CycleRequest& request, const Slot& slot) {
  // `both` gives the first half of the time (the larger half when it is odd) to the CPU chains
  // and the rest to LINPACK; a half of no whole second is left out.
  std::vector<std::pair<Kind, std::uint64_t>> parts;
  switch (request.workload) {
    case CoreWorkload::cpu:
      parts = {{Kind::cpu, request.seconds}};
      break;
    case CoreWorkload::linpack:
      parts = {{Kind::linpack, request.seconds}};
      break;
    case CoreWorkload::both:
      // The subtraction gives the CPU part the odd second: 61 s splits into 31 and 30, and 1 s
      // leaves the CPU part alone.
      parts = {{Kind::cpu, request.seconds - request.seconds / 2}};
      if (request.seconds / 2 > 0) parts.emplace_back(Kind::linpack, request.seconds / 2);
      break;
  }
  std::vector<Test> tests;
  for (const auto& [kind, seconds] : parts) {
    Test test;
    test.kind = kind;
    test.seconds = seconds;
    // One worker for each pinned processor, which can be fewer than the request's threads when the
    // core has fewer usable ones.
    test.threads = slot.pinned.size();
    test.max_temp_c = request.max_temp_c;
    tests.push_back(test);
  }
  return tests;
}

void compare_rates(std::vector<SlotResult>& slots) {
  using Key = std::tuple<std::size_t, Kind, platform::CoreKind>;
  // Performance and efficient cores are kept in separate groups, as are rounds and workloads, so a
  // ratio reflects the core and not its type or its load.
  std::map<Key, std::vector<double>> rates;
  for (const SlotResult& slot : slots) {
    for (const PartResult& part : slot.parts) {
      if (part.outcome.row.status != Status::passed) continue;
      rates[Key{slot.round, part.outcome.row.configuration.kind, slot.kind}].push_back(
          part.outcome.row.work_per_second);
    }
  }
  for (SlotResult& slot : slots) {
    for (PartResult& part : slot.parts) {
      if (part.outcome.row.status != Status::passed) continue;
      // The group is never empty here: this part passed the same status test in the first loop and
      // put its own rate in it.
      const auto& group = rates[Key{slot.round, part.outcome.row.configuration.kind, slot.kind}];
      const double middle = median(group);
      // A median of zero would make the division meaningless, so the ratio stays unset.
      if (middle <= 0) continue;
      part.rate_ratio = part.outcome.row.work_per_second / middle;
      // With rates of 100, 98 and 80 the median is 98, and 80 / 98 is about 0.82, below 0.85, so
      // that part is flagged. A core alone in its group gets exactly 1.
      part.slower = *part.rate_ratio < slower_ratio;
    }
  }
}

std::vector<std::string> failure_lines(const CycleResult& result) {
  std::vector<std::string> lines;
  for (const SlotResult& slot : result.slots) {
    // One line per slot, not per core: a core that fails in two rounds is listed twice.
    if (slot.verdict == Verdict::passed || slot.verdict == Verdict::cancelled) continue;
    lines.push_back(core_words(slot.core, slot.processors) + " : " + std::string(verdict_words(slot.verdict)));
  }
  return lines;
}

int exit_status(const CycleResult& result, int interrupted_status) {
  // Cancellation is tested first, so an interrupted cycle returns the caller's status even if a
  // slot had already failed. A cycle without slots verified nothing and counts as a failure.
  if (result.cancelled) return interrupted_status;
  if (result.slots.empty()) return 1;
  for (const SlotResult& slot : result.slots) {
    if (slot.verdict != Verdict::passed) return 1;
  }
  return 0;
}

}  // namespace zirtavo::cores
