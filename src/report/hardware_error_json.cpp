/*
 * Writes hardware error events and the state of their sources as JSON, and reads both back. Writer
 * and reader mirror each other key for key, so a change to one needs the same change in the other.
 * Reading stops at the first field that fails and returns its error, never a half-filled event.
 * The component's text fields go through one table that both directions share.
 */
#include "report/hardware_error_json.hpp"

#include <limits>

#include "report/report_reader.hpp"

namespace zirtavo {

namespace {

using Type = json::Node::Type;

// An absent number becomes null and not 0, so that processor 0 or bank 0 stays distinct from one
// that is not known.
template <class T>
json::Record optional_number(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

// There are three outcomes: an error, a success holding nothing for null, and a success holding
// the number. `node` serves only to place the range error.
Result<std::optional<std::uint32_t>> optional_u32(const JsonFields& fields, std::string_view name,
                                                  const json::Node& node) {
  auto value = read_optional_u64(fields, name);
  if (!value) return fail(value.error());
  if (!*value) return std::optional<std::uint32_t>();
  // Compared at 64 bits before the cast, which would otherwise turn 4294967296 into 0.
  if (**value > std::numeric_limits<std::uint32_t>::max())
    return fail(json::at(std::string(name) + " out of range", node.end));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(**value));
}

// The component's texts, by key.
struct TextMember {
  std::string_view key;
  std::string hardware::ErrorComponent::*field;
};
// Pointers to members let one loop write these fields and another read them. A key added here must
// also be added to the list that read_hardware_event opens the component with.
constexpr TextMember text_members[] = {
    {"memory_controller", &hardware::ErrorComponent::memory_controller},
    {"memory_module", &hardware::ErrorComponent::memory_module},
    {"pci_address", &hardware::ErrorComponent::pci_address},
    {"pci_name", &hardware::ErrorComponent::pci_name},
    {"disk", &hardware::ErrorComponent::disk},
    {"gpu", &hardware::ErrorComponent::gpu},
};

}  // namespace

json::Record to_json(const hardware::HardwareEvent& event) {
  json::Record out = json::Record::object();
  out["source"] = event.source;
  out["kind"] = std::string(hardware::kind_name(event.kind));
  out["severity"] = std::string(hardware::severity_name(event.severity));
  out["count"] = event.count;
  // A time before 1970 is written as null, because the reader takes this field as an unsigned
  // number. The sign is tested before the cast, which would make a huge value of -1.
  out["unix_ms"] = event.unix_ms && *event.unix_ms >= 0 ? json::Record(static_cast<std::uint64_t>(*event.unix_ms))
                                                        : json::Record(nullptr);
  out["boot_us"] = optional_number(event.boot_us);
  json::Record component = json::Record::object();
  component["processor"] = optional_number(event.component.processor);
  component["apic_id"] = optional_number(event.component.apic_id);
  component["bank"] = optional_number(event.component.bank);
  for (const auto& member : text_members) component[std::string(member.key)] = event.component.*member.field;
  out["component"] = std::move(component);
  // JSON text has to be UTF-8, so the line goes through valid_utf8 before it is stored.
  out["line"] = json::valid_utf8(event.line);
  return out;
}

json::Record to_json(const platform::ErrorSourceState& source) {
  json::Record out = json::Record::object();
  out["name"] = source.name;
  out["watched"] = source.watched;
  out["reason"] = source.reason;
  return out;
}

// Names are turned back into enum values by the counterparts of the functions that wrote them, and
// an unknown name is an error, not a default. Most range and name errors are placed at the end of
// the event's node.
Result<hardware::HardwareEvent> read_hardware_event(const json::Node& node) {
  auto fields = JsonFields::open(node, "HardwareEvent",
                                 {"source", "kind", "severity", "count", "unix_ms", "boot_us", "component", "line"});
  if (!fields) return fail(fields.error());
  hardware::HardwareEvent event;
  auto source = read_string_field(*fields, "source");
  if (!source) return fail(source.error());
  // The sources are a closed list kept here, so a new one must be added before its events can be
  // read.
  if (*source != "kernel_log" && *source != "edac" && *source != "aer" && *source != "event_log" && *source != "pstore")
    return fail(json::at("unknown source `" + json::one_line(*source) + "`", node.end));
  event.source = std::move(*source);
  auto kind = read_string_field(*fields, "kind");
  if (!kind) return fail(kind.error());
  const auto known_kind = hardware::kind_from_name(*kind);
  if (!known_kind) return fail(json::at("unknown kind `" + json::one_line(*kind) + "`", node.end));
  event.kind = *known_kind;
  auto severity = read_string_field(*fields, "severity");
  if (!severity) return fail(severity.error());
  const auto known_severity = hardware::severity_from_name(*severity);
  if (!known_severity) return fail(json::at("unknown severity `" + json::one_line(*severity) + "`", node.end));
  event.severity = *known_severity;
  auto count = read_u64_field(*fields, "count");
  if (!count) return fail(count.error());
  // An event stands for at least one occurrence, so a count of 0 is refused.
  if (*count == 0) return fail(json::at("count is 0", node.end));
  event.count = *count;
  auto unix_ms = read_optional_u64(*fields, "unix_ms");
  if (!unix_ms) return fail(unix_ms.error());
  if (*unix_ms) {
    // The field is signed while the JSON number is read unsigned. 9223372036854775807 is the
    // largest value accepted; one more would no longer fit the signed type.
    if (**unix_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(json::at("unix_ms out of range", node.end));
    event.unix_ms = static_cast<std::int64_t>(**unix_ms);
  }
  auto boot_us = read_optional_u64(*fields, "boot_us");
  if (!boot_us) return fail(boot_us.error());
  event.boot_us = *boot_us;
  auto component_node = fields->required("component");
  if (!component_node) return fail(component_node.error());
  // The component has its own set of keys, checked apart from the event's.
  auto component = JsonFields::open(
      **component_node, "ErrorComponent",
      {"processor", "apic_id", "bank", "memory_controller", "memory_module", "pci_address", "pci_name", "disk", "gpu"});
  if (!component) return fail(component.error());
  // The braced list needs all its pairs to be of one type, so only fields of the same type as
  // `processor` can join this loop.
  for (auto [key, field] :
       {std::pair{"processor", &hardware::ErrorComponent::processor},
        std::pair{"apic_id", &hardware::ErrorComponent::apic_id}, std::pair{"bank", &hardware::ErrorComponent::bank}}) {
    auto value = optional_u32(*component, key, **component_node);
    if (!value) return fail(value.error());
    // Null assigns an empty optional, matching what optional_number writes.
    event.component.*field = *value;
  }
  for (const auto& member : text_members) {
    auto text = read_string_field(*component, member.key);
    if (!text) return fail(text.error());
    event.component.*member.field = std::move(*text);
  }
  auto line = read_string_field(*fields, "line");
  if (!line) return fail(line.error());
  event.line = std::move(*line);
  return event;
}

// Takes the three keys that to_json writes for a source; the name is kept as read, with no list of
// known names to match.
Result<platform::ErrorSourceState> read_error_source(const json::Node& node) {
  auto fields = JsonFields::open(node, "ErrorSource", {"name", "watched", "reason"});
  if (!fields) return fail(fields.error());
  platform::ErrorSourceState source;
  auto name = read_string_field(*fields, "name");
  if (!name) return fail(name.error());
  source.name = std::move(*name);
  auto watched = read_bool_field(*fields, "watched");
  if (!watched) return fail(watched.error());
  source.watched = *watched;
  auto reason = read_string_field(*fields, "reason");
  if (!reason) return fail(reason.error());
  source.reason = std::move(*reason);
  return source;
}

}  // namespace zirtavo
