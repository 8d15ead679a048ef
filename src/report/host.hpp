#pragma once
// The host inventory: a one-shot description of the machine under test (operating system,
// processor, memory, volumes, display adapters, temperature sensors) and its JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.hpp"
#include "platform/host_facts.hpp"
#include "platform/system.hpp"

namespace zirtavo {

struct Volume {
  std::string mount;       // valid UTF-8
  std::string filesystem;  // valid UTF-8
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;

  bool operator==(const Volume&) const = default;
};

struct Sensor {
  std::string label;
  float celsius = 0;  // always finite

  bool operator==(const Sensor&) const = default;
};

struct Host {
  std::string os;
  std::string architecture;
  std::optional<std::string> machine;
  std::string machine_architecture;
  std::optional<std::uint64_t> physical_cores;
  std::vector<Volume> volumes;
  std::vector<std::string> graphics_adapters;
  std::string processor;
  std::uint64_t logical_processors = 0;
  std::uint64_t available_threads = 1;
  std::uint64_t total_memory_bytes = 0;
  std::uint64_t available_memory_bytes = 0;
  std::uint64_t test_memory_budget_bytes = 0;
  std::vector<Sensor> sensors;

  bool operator==(const Host&) const = default;
};

// Describes the machine from `facts`, a snapshot whose memory and processors were refreshed,
// and its optional component list. Never fails: what cannot be learned falls back to a fixed
// value, an absent value or an empty list.
Host inventory(const platform::HostFacts& facts, const platform::SystemSnapshot& snapshot,
               const platform::ComponentList* components);

// One sensor per component with a finite reading, in the list's order; none without a list.
std::vector<Sensor> sensors(const platform::ComponentList* components);

// `text` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// JSON forms, keys in field order. `width` says how `celsius` is written: exactly in
// documents and files, widened in the server's generic maps.
json::Record to_json(const Volume& volume);
json::Record to_json(const Sensor& sensor, json::Width32 width = json::Width32::exact);
json::Record to_json(const Host& host, json::Width32 width = json::Width32::exact);

}  // namespace zirtavo
