#pragma once
// The `cores` command's own JSON document: the settings, the topology as read, every slot with
// its result rows, and the cores that failed (schemas/cores.schema.json).

#include <cstdint>
#include <string_view>

#include "core/json_text.hpp"
#include "cores/core_cycle.hpp"

namespace zirtavo::cores {

inline constexpr std::string_view cores_format = "zirtavo-check-cores";
inline constexpr std::uint64_t cores_format_version = 1;

struct CoresDocument {
  const CycleRequest& request;
  const platform::CpuTopology& topology;
  const CycleResult& result;
  std::uint64_t started_at_unix_s = 0;
  int exit_status = 0;
};

std::string_view json_name(platform::CoreKind kind);
std::string_view json_name(CoreWorkload workload);
std::string_view json_name(Order order);

json::Record to_json(const CoresDocument& document);

}  // namespace zirtavo::cores
