/*
 * Builds the JSON document of a finished per-core cycle from the request, topology and result that
 * a CoresDocument refers to. The public to_json works from the settings through the topology and
 * the slots to the summaries and the exit status, filling each nested record before assigning it
 * to its parent. Enum values become fixed words through the json_name overloads, and a value that
 * is missing is written as null instead of dropping its key. The reason a core was not tested is
 * worked out here by comparing the topology with the plan.
 */
#include "cores/cores_json.hpp"

#include "core/version.hpp"
#include "report/row_facts_json.hpp"

namespace zirtavo::cores {

namespace {

// Starts from an explicit array, so a core with no processors to show still gets a list, an empty
// one.
json::Record numbers(const std::vector<std::uint32_t>& processors) {
  json::Record list = json::Record::array();
  for (const std::uint32_t processor : processors) list.push_back(processor);
  return list;
}

// Keeps a missing reading apart from a measured zero: no value gives null, while 0 stays the
// number 0.
json::Record optional_number(const std::optional<std::uint64_t>& value) {
  return value ? json::Record(*value) : json::Record(nullptr);
}

json::Record part_json(const PartResult& part) {
  json::Record out = json::Record::object();
  // The report's row without its samples: the slot keeps the figures people compare.
  ResultRow row = part.outcome.row;
  // Clears the copy only; the part in the cycle's result keeps its samples.
  row.samples.clear();
  out["result"] = to_json(row);
  out["observed_processors"] = numbers(part.observed);
  out["highest_mhz"] = optional_number(part.highest_mhz);
  out["rate_ratio"] = part.rate_ratio ? json::number(*part.rate_ratio) : json::Record(nullptr);
  out["slower"] = part.slower;
  // The driver fills in failure facts only when the workload itself returned an error, so a part
  // that passed or hit the temperature limit without such an error has null here.
  out["failure"] =
      part.outcome.facts.failure ? to_json(*part.outcome.facts.failure, FactsForm::known_only) : json::Record(nullptr);
  return out;
}

}  // namespace

// These words are part of the document's format, so changing one changes what readers of saved
// files must match.
std::string_view json_name(platform::CoreKind kind) {
  switch (kind) {
    case platform::CoreKind::uniform:
      return "uniform";
    case platform::CoreKind::performance:
      return "performance";
    case platform::CoreKind::efficient:
      return "efficient";
  }
  return "uniform";
}

// The same three words that parse_cycle_request accepts, so the settings show the workload as the
// dashboard asks for it.
std::string_view json_name(CoreWorkload workload) {
  switch (workload) {
    case CoreWorkload::cpu:
      return "cpu";
    case CoreWorkload::linpack:
      return "linpack";
    case CoreWorkload::both:
      return "both";
  }
  return "both";
}

// Whatever is not sequential is written as alternate; a third order would need a branch of its
// own.
std::string_view json_name(Order order) { return order == Order::sequential ? "sequential" : "alternate"; }

// The document holds references, so the request, topology and result must outlive this call.
json::Record to_json(const CoresDocument& document) {
  const CycleRequest& request = document.request;
  const platform::CpuTopology& topology = document.topology;
  const CycleResult& result = document.result;
  json::Record out = json::Record::object();
  out["format"] = cores_format;
  out["format_version"] = cores_format_version;
  out["tool_version"] = program_version;
  out["started_at_unix_s"] = document.started_at_unix_s;

  json::Record settings = json::Record::object();
  settings["seconds"] = request.seconds;
  settings["rounds"] = request.rounds;
  settings["threads"] = request.threads;
  settings["workload"] = json_name(request.workload);
  settings["order"] = json_name(request.order);
  json::Record selected = json::Record::array();
  for (const std::size_t core : request.cores) selected.push_back(core);
  // No selection is written as null, so that it is not read as a list that names no core.
  settings["cores"] = request.cores.empty() ? json::Record(nullptr) : selected;
  settings["stop_on_error"] = request.stop_on_error;
  settings["max_temp_c"] =
      request.max_temp_c ? json::number(*request.max_temp_c, json::Width32::exact) : json::Record(nullptr);
  out["settings"] = settings;

  json::Record layout = json::Record::object();
  layout["packages"] = topology.packages;
  layout["one_core_per_processor"] = topology.one_core_per_processor;
  json::Record groups = json::Record::array();
  for (const auto& group : topology.cache_groups) groups.push_back(numbers(group));
  layout["cache_groups"] = groups;
  json::Record cores = json::Record::array();
  for (std::size_t index = 0; index < topology.cores.size(); ++index) {
    const platform::TopologyCore& core = topology.cores[index];
    json::Record entry = json::Record::object();
    // The index in the topology is the core number that slots and plan use; the system's own id is
    // written separately and need not match it.
    entry["core"] = index;
    entry["kind"] = json_name(core.kind);
    entry["package"] = core.package;
    entry["system_core_id"] = core.core_id;
    entry["logical_processors"] = numbers(core.processors);
    entry["cache_group"] = core.cache_group;
    std::optional<std::string> untested;
    for (const UntestedCore& left : result.plan.untested) {
      if (left.core == index) untested = left.reason;
    }
    bool planned = false;
    for (const Slot& slot : result.plan.slots) planned = planned || slot.core == index;
    // A core that the plan neither scheduled nor explained was left out by the selection. With
    // four cores, slots for 0 and 2 and a reason given for 3, only core 1 gets this text.
    if (!planned && !untested) untested = "non sélectionné";
    entry["untested_reason"] = untested ? json::Record(*untested) : json::Record(nullptr);
    cores.push_back(entry);
  }
  layout["cores"] = cores;
  json::Record excluded = json::Record::array();
  for (const auto& processor : topology.excluded) {
    json::Record entry = json::Record::object();
    entry["logical_processor"] = processor.processor;
    entry["reason"] = processor.reason;
    excluded.push_back(entry);
  }
  layout["excluded"] = excluded;
  out["topology"] = layout;

  json::Record slots = json::Record::array();
  // Slots keep the order they ran in. A core has one entry for each round it ran, and none after a
  // round in which it failed.
  for (const SlotResult& slot : result.slots) {
    json::Record entry = json::Record::object();
    entry["round"] = slot.round;
    entry["core"] = slot.core;
    entry["kind"] = json_name(slot.kind);
    entry["logical_processors"] = numbers(slot.processors);
    entry["pinned_processors"] = numbers(slot.pinned);
    entry["observed_processors"] = numbers(slot.observed);
    entry["verdict"] = json_name(slot.verdict);
    entry["verdict_text"] = verdict_words(slot.verdict);
    // The detail can carry a message from the driver or from pinning, and JSON text must be valid
    // UTF-8.
    entry["detail"] = slot.detail ? json::Record(json::valid_utf8(*slot.detail)) : json::Record(nullptr);
    entry["highest_mhz"] = optional_number(slot.highest_mhz);
    entry["max_cpu_temperature_c"] = slot.max_cpu_temperature_c
                                         ? json::number(*slot.max_cpu_temperature_c, json::Width32::exact)
                                         : json::Record(nullptr);
    bool slower = false;
    json::Record parts = json::Record::array();
    for (const PartResult& part : slot.parts) {
      parts.push_back(part_json(part));
      // One slower part marks the whole slot, even when its other part kept pace.
      slower = slower || part.slower;
    }
    entry["slower"] = slower;
    entry["parts"] = parts;
    slots.push_back(entry);
  }
  out["slots"] = slots;

  json::Record failed = json::Record::array();
  for (const std::string& line : failure_lines(result)) failed.push_back(line);
  out["failures"] = failed;
  json::Record slower = json::Record::array();
  for (const SlotResult& slot : result.slots) {
    for (const PartResult& part : slot.parts) {
      if (!part.slower) continue;
      slower.push_back(core_words(slot.core, slot.processors) + " : " + std::string(slower_words));
      // One line per slot is enough, even when both its parts were slower.
      break;
    }
  }
  out["slower_cores"] = slower;
  // A cycle that ended because a slot was unavailable sets neither flag for it; that slot's
  // verdict tells why it ended.
  out["stopped_on_error"] = result.stopped_on_error;
  out["interrupted"] = result.cancelled;
  out["exit_status"] = document.exit_status;
  return out;
}

}  // namespace zirtavo::cores
