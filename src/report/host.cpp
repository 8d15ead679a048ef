/*
 * Gathers what the platform layer knows about the machine into one plain `Host` value, then writes
 * that value as JSON. `inventory` does the gathering and puts a default or an absent value where a
 * fact is missing, so the `to_json` functions work from the value alone and never query the
 * machine. The processor's name is first trimmed of white space by code point rather than by byte,
 * which is what the UTF-8 helpers are for.
 */
#include "report/host.hpp"

#include <cmath>
#include <optional>

#include "graphics/adapters.hpp"

namespace zirtavo {

namespace {

// `length` is the number of bytes the code point took, so that the trimming loops know how much to
// cut.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

// The code point of the valid UTF-8 sequence that `text` is made of, if it is one.
std::optional<CodePoint> decode_one(std::string_view text) {
  // Checking validity first lets the lead byte alone decide the length below. For example the
  // bytes C2 A0 give length 2, then 0x02 shifted by six bits and joined with 0x20 makes 0xA0, the
  // no-break space.
  if (text.empty() || text.size() > 4 || !json::is_valid_utf8(text)) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // Refuses text that is valid but holds more than one character: `ab` has a length of 1 by its
  // lead byte and a size of 2.
  if (length != text.size()) return std::nullopt;
  char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return CodePoint{value, length};
}

// The code points with the Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Takes the first byte and up to three continuation bytes after it. Whether they form a real
// character is left to `decode_one`. The text must not be empty, as the result is at least 1.
std::size_t first_length(std::string_view text) {
  std::size_t length = 1;
  while (length < text.size() && length < 4 && is_continuation(text[length])) ++length;
  return length;
}

// Walks back from the end over continuation bytes to the byte that starts the character. For 61 C3
// A9 it steps over A9, stops at C3 and returns 2.
std::size_t last_length(std::string_view text) {
  std::size_t length = 1;
  while (length < text.size() && length < 4 && is_continuation(text[text.size() - length])) ++length;
  return length;
}

}  // namespace

// The result is a view into the caller's text and must not outlive it. Malformed bytes at an end
// stop the trimming there, so they are kept.
std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const auto first = decode_one(text.substr(0, first_length(text)));
    if (!first || !is_unicode_space(first->value)) break;
    text.remove_prefix(first->length);
  }
  while (!text.empty()) {
    const auto length = last_length(text);
    const auto last = decode_one(text.substr(text.size() - length));
    if (!last || !is_unicode_space(last->value)) break;
    text.remove_suffix(last->length);
  }
  return text;
}

std::vector<Sensor> sensors(const platform::ComponentList* components) {
  std::vector<Sensor> out;
  if (components == nullptr) return out;
  for (const auto& component : components->components()) {
    if (std::isfinite(component.celsius)) out.push_back(Sensor{component.label, component.celsius});
  }
  return out;
}

Host inventory(const platform::HostFacts& facts, const platform::SystemSnapshot& snapshot,
               const platform::ComponentList* components) {
  Host host;
  host.available_threads = facts.available_parallelism().value_or(1);
  host.graphics_adapters = graphics::adapters(facts);
  host.os = facts.os_version().value_or(std::string(platform::os_family()));
  if (auto name = facts.host_name()) host.machine = std::move(*name);
  host.machine_architecture = facts.machine_architecture();
  if (const auto cores = facts.physical_cores()) host.physical_cores = *cores;
  if (auto disks = facts.disks()) {
    for (const auto& disk : *disks) {
      if (disk.total_bytes == 0) continue;
      host.volumes.push_back(Volume{json::valid_utf8(disk.mount_point), json::valid_utf8(disk.file_system),
                                    disk.total_bytes, disk.available_bytes});
    }
  }
  const auto& processors = snapshot.processors();
  // The first processor's brand stands for the whole machine. It is copied into a string because
  // the trimmed view points into the snapshot.
  if (!processors.empty()) host.processor = std::string(trim_unicode_space(processors.front().brand));
  host.logical_processors = processors.size();
  host.total_memory_bytes = snapshot.total_memory_bytes();
  host.available_memory_bytes = snapshot.available_memory_bytes();
  // Half of the available memory, rounded down: 16 GiB available gives a budget of 8 GiB.
  host.test_memory_budget_bytes = host.available_memory_bytes >> 1;
  host.sensors = sensors(components);
  host.architecture = std::string(platform::build_architecture());
  return host;
}

json::Record to_json(const Volume& volume) {
  json::Record out = json::Record::object();
  out["mount"] = volume.mount;
  out["filesystem"] = volume.filesystem;
  out["total_bytes"] = volume.total_bytes;
  out["available_bytes"] = volume.available_bytes;
  return out;
}

json::Record to_json(const Sensor& sensor, json::Width32 width) {
  json::Record out = json::Record::object();
  out["label"] = sensor.label;
  out["celsius"] = json::number(sensor.celsius, width);
  return out;
}

json::Record to_json(const Host& host, json::Width32 width) {
  json::Record out = json::Record::object();
  out["os"] = host.os;
  out["architecture"] = host.architecture;
  // An unknown name is written as null instead of being left out, so the key is present either
  // way; the same holds for `physical_cores`.
  out["machine"] = host.machine ? json::Record(*host.machine) : json::Record(nullptr);
  out["machine_architecture"] = host.machine_architecture;
  out["physical_cores"] = host.physical_cores ? json::Record(*host.physical_cores) : json::Record(nullptr);
  json::Record volumes = json::Record::array();
  for (const auto& volume : host.volumes) volumes.push_back(to_json(volume));
  out["volumes"] = std::move(volumes);
  json::Record adapters = json::Record::array();
  for (const auto& adapter : host.graphics_adapters) adapters.push_back(adapter);
  out["graphics_adapters"] = std::move(adapters);
  out["processor"] = host.processor;
  out["logical_processors"] = host.logical_processors;
  out["available_threads"] = host.available_threads;
  out["total_memory_bytes"] = host.total_memory_bytes;
  out["available_memory_bytes"] = host.available_memory_bytes;
  out["test_memory_budget_bytes"] = host.test_memory_budget_bytes;
  json::Record list = json::Record::array();
  for (const auto& sensor : host.sensors) list.push_back(to_json(sensor, width));
  out["sensors"] = std::move(list);
  return out;
}

}  // namespace zirtavo
