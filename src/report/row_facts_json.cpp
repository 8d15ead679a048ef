/*
 * Turns a row's facts into JSON and reads them back. The writers hand the failure, the hardware
 * errors and their sources to their own `to_json` overloads. The readers open each object against
 * a fixed list of keys, check the values as they go and return the first error through `fail`, so
 * a caller never gets a partly filled result. Stop causes and reread outcomes travel as text, and
 * the readers find them by comparing with the names that the writers use.
 */
#include "report/row_facts_json.hpp"

#include <array>
#include <functional>
#include <limits>

#include "report/hardware_error_json.hpp"
#include "report/report_reader.hpp"

namespace zirtavo {

namespace {

using Type = json::Node::Type;

// Every value of `StopCause`, searched by `stop_cause_from_json_name`. A cause added to the enum
// must be added here too, or its name would be written but refused when read back.
constexpr std::array<StopCause, 6> stop_causes = {StopCause::interrupt,         StopCause::console_closed,
                                                  StopCause::stop_button,       StopCause::quit,
                                                  StopCause::temperature_limit, StopCause::sensor_lost};

// `read_failure_facts` compares against these same names, so changing one makes documents written
// earlier fail to read. A value that no case covers is written as "different".
std::string_view reread_name(Reread reread) {
  switch (reread) {
    case Reread::still_wrong: return "still_wrong";
    case Reread::right_again: return "right_again";
    case Reread::different: return "different";
  }
  return "different";
}

template <class T>
json::Record optional_number(const std::optional<T>& value) {
  // An empty optional becomes JSON null while a known zero stays the number 0, so "not known" and
  // "zero" remain distinct in the document.
  if (!value) return nullptr;
  return *value;
}

// The optional unsigned members of the failure facts, by key.
struct U64Member {
  std::string_view key;
  // A pointer to member, so that one loop in `read_failure_facts` can fill whichever field the
  // entry names.
  std::optional<std::uint64_t> FailureFacts::*field;
};
// This table serves the reader only; `to_json` lists its keys by hand. A new member needs an entry
// here, a `put` in `to_json` and its key in the list that `read_failure_facts` opens with.
// `logical_processor` is read apart because it is narrowed to 32 bits.
constexpr std::array<U64Member, 11> u64_members = {{
    {"elapsed_ms", &FailureFacts::elapsed_ms},
    {"buffer_offset", &FailureFacts::buffer_offset},
    {"file_offset", &FailureFacts::file_offset},
    {"word_index", &FailureFacts::word_index},
    {"pixel_index", &FailureFacts::pixel_index},
    {"expected", &FailureFacts::expected},
    {"read", &FailureFacts::read},
    {"mismatching_words", &FailureFacts::mismatching_words},
    {"worker", &FailureFacts::worker},
    {"verified_before", &FailureFacts::verified_before},
    {"pivot", &FailureFacts::pivot},
}};

// Reads a text that may be null. There are three outcomes: an error, an empty optional for null,
// or the text. Callers test the result first and the optional inside it second, which is why they
// reach the text with two stars.
Result<std::optional<std::string>> optional_text(const JsonFields& fields, std::string_view name) {
  auto node = fields.required(name);
  if (!node) return fail(node.error());
  if ((*node)->type == Type::null) return std::optional<std::string>();
  auto text = json::read_string(**node, "a string");
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<PartWork> read_part(const json::Node& node) {
  auto fields = JsonFields::open(node, "PartWork", {"kind", "work_unit", "verified"});
  if (!fields) return fail(fields.error());
  auto kind = read_kind_field(*fields, "kind");
  if (!kind) return fail(kind.error());
  auto unit = read_string_field(*fields, "work_unit");
  if (!unit) return fail(unit.error());
  // The unit follows from the kind, so a document where the two disagree is refused rather than
  // one of them being believed.
  if (*unit != work_unit(*kind)) return fail(json::at("work unit does not match the kind", node.end));
  auto verified = read_u64_field(*fields, "verified");
  if (!verified) return fail(verified.error());
  // `work_unit` is a string view in `PartWork`, so it is taken from the kind and not from `unit`,
  // which is local to this call and whose text may not outlive it.
  return PartWork{*kind, work_unit(*kind), *verified};
}

}  // namespace

// The inverse of `json_name` for stop causes. The match is exact, case included, and an unknown
// name gives an empty optional, which `read_row_facts` turns into an error.
std::optional<StopCause> stop_cause_from_json_name(std::string_view name) {
  for (StopCause cause : stop_causes) {
    if (json_name(cause) == name) return cause;
  }
  return std::nullopt;
}

json::Record to_json(const FailureFacts& facts, FactsForm form) {
  const bool every_key = form == FactsForm::every_key;
  json::Record out = json::Record::object();
  // Decides in one place what happens to an unknown fact: with `every_key` an unknown pivot is
  // written as a null `pivot` member, with `known_only` the key is left out.
  const auto put = [&out, every_key](const char* key, json::Record value) {
    if (every_key || !value.is_null()) out[key] = std::move(value);
  };
  put("elapsed_ms", optional_number(facts.elapsed_ms));
  put("part", facts.part ? json::Record(json_name(*facts.part)) : json::Record(nullptr));
  put("buffer_offset", optional_number(facts.buffer_offset));
  put("file_offset", optional_number(facts.file_offset));
  put("word_index", optional_number(facts.word_index));
  put("pixel_index", optional_number(facts.pixel_index));
  put("expected", optional_number(facts.expected));
  put("read", optional_number(facts.read));
  // The values' width says nothing without them, except to a reader that wants every key.
  if (every_key || facts.expected || facts.read) out["value_bits"] = facts.value_bits;
  // Both values are computed from the facts, not stored in them, and their keys are not in the
  // list that `read_failure_facts` opens with, so they stay out of the form that is read back.
  if (!every_key) {
    put("differing_bits", optional_number(facts.differing_bits()));
    put("differing_bit_count", optional_number(facts.differing_bit_count()));
  }
  put("mismatching_words", optional_number(facts.mismatching_words));
  put("reread", facts.reread ? json::Record(reread_name(*facts.reread)) : json::Record(nullptr));
  put("worker", optional_number(facts.worker));
  put("logical_processor", optional_number(facts.logical_processor));
  put("verified_before", optional_number(facts.verified_before));
  put("residual", facts.residual ? json::number(*facts.residual) : json::Record(nullptr));
  put("pivot", optional_number(facts.pivot));
  return out;
}

json::Record to_json(const RowFacts& facts) {
  json::Record out = json::Record::object();
  // The form is left at its default, `every_key`, which is the one `read_failure_facts` takes
  // back.
  out["failure"] = facts.failure ? to_json(*facts.failure) : json::Record(nullptr);
  json::Record parts = json::Record::array();
  for (const PartWork& part : facts.parts) {
    json::Record item = json::Record::object();
    item["kind"] = json_name(part.kind);
    item["work_unit"] = part.work_unit;
    item["verified"] = part.verified;
    parts.push_back(std::move(item));
  }
  out["parts"] = std::move(parts);
  out["stopped_by"] = facts.stopped_by ? json::Record(json_name(*facts.stopped_by)) : json::Record(nullptr);
  out["max_cpu_temperature_c"] =
      facts.max_cpu_temperature_c ? json::number(*facts.max_cpu_temperature_c, json::Width32::exact) : json::Record(nullptr);
  out["temperature_guarded"] = facts.temperature_guarded;
  out["temperature_sensor"] = facts.temperature_sensor;
  out["disk_findings"] = facts.disk_findings;
  json::Record errors = json::Record::array();
  for (const auto& event : facts.hardware_errors) errors.push_back(to_json(event));
  out["hardware_errors"] = std::move(errors);
  json::Record sources = json::Record::array();
  for (const auto& source : facts.error_sources) sources.push_back(to_json(source));
  out["error_sources"] = std::move(sources);
  return out;
}

Result<FailureFacts> read_failure_facts(const json::Node& node) {
  auto fields = JsonFields::open(node, "FailureFacts",
                                 {"elapsed_ms", "part", "buffer_offset", "file_offset", "word_index", "pixel_index",
                                  "expected", "read", "mismatching_words", "worker", "verified_before", "pivot",
                                  "value_bits", "reread", "logical_processor", "residual"});
  if (!fields) return fail(fields.error());
  FailureFacts facts;
  for (const auto& member : u64_members) {
    auto value = read_optional_u64(*fields, member.key);
    if (!value) return fail(value.error());
    facts.*member.field = *value;
  }
  auto part = optional_text(*fields, "part");
  if (!part) return fail(part.error());
  if (*part) {
    facts.part = kind_from_json_name(**part);
    // A null never gets here, so an empty result can only mean a name that no kind has. Without
    // this check an unknown part would look like an absent one.
    if (!facts.part) return fail(json::at("unknown part `" + json::one_line(**part) + "`", node.end));
  }
  auto bits = read_u64_field(*fields, "value_bits");
  if (!bits) return fail(bits.error());
  // Checked at full width, before the cast to eight bits: 264 would otherwise become 8 and pass
  // for a valid width.
  if (*bits != 8 && *bits != 32 && *bits != 64) return fail(json::at("value_bits is not 8, 32 or 64", node.end));
  facts.value_bits = static_cast<std::uint8_t>(*bits);
  auto reread = optional_text(*fields, "reread");
  if (!reread) return fail(reread.error());
  if (*reread) {
    // A new reread outcome must be added to this list as well as to `reread_name`, or its name
    // would be refused here.
    for (Reread candidate : {Reread::still_wrong, Reread::right_again, Reread::different}) {
      if (reread_name(candidate) == **reread) facts.reread = candidate;
    }
    if (!facts.reread) return fail(json::at("unknown reread `" + json::one_line(**reread) + "`", node.end));
  }
  auto processor = read_optional_u64(*fields, "logical_processor");
  if (!processor) return fail(processor.error());
  if (*processor) {
    // Must come before the cast: 4294967296 would become 0 and name another processor. The largest
    // 32-bit value, 4294967295, is still accepted.
    if (**processor > std::numeric_limits<std::uint32_t>::max()) {
      return fail(json::at("logical_processor out of range", node.end));
    }
    facts.logical_processor = static_cast<std::uint32_t>(**processor);
  }
  auto residual = read_optional_f64(*fields, "residual");
  if (!residual) return fail(residual.error());
  facts.residual = *residual;
  return facts;
}

Result<RowFacts> read_row_facts(const json::Node& node) {
  auto fields = JsonFields::open(node, "RowFacts",
                                 {"failure", "parts", "stopped_by", "max_cpu_temperature_c", "temperature_guarded",
                                  "temperature_sensor", "disk_findings", "hardware_errors",
                                  "error_sources"});
  if (!fields) return fail(fields.error());
  RowFacts facts;
  auto failure = fields->required("failure");
  if (!failure) return fail(failure.error());
  // Null means that the row has no failure and leaves the optional empty; anything else must read
  // as a complete failure object.
  if ((*failure)->type != Type::null) {
    auto read = read_failure_facts(**failure);
    if (!read) return fail(read.error());
    facts.failure = std::move(*read);
  }
  auto parts = fields->required("parts");
  if (!parts) return fail(parts.error());
  // The error carries the position of the list itself, while an unknown name in this function is
  // reported at the end of the enclosing object.
  if ((*parts)->type != Type::array) return fail(json::at("invalid type: " + json::describe(**parts) + ", expected a sequence", (*parts)->end));
  for (const json::Node& item : (*parts)->items()) {
    auto part = read_part(item);
    // One bad part gives up the whole row, so the parts returned are never a shortened list.
    if (!part) return fail(part.error());
    facts.parts.push_back(*part);
  }
  auto stopped = optional_text(*fields, "stopped_by");
  if (!stopped) return fail(stopped.error());
  if (*stopped) {
    facts.stopped_by = stop_cause_from_json_name(**stopped);
    if (!facts.stopped_by) return fail(json::at("unknown stop cause `" + json::one_line(**stopped) + "`", node.end));
  }
  auto temperature = read_optional_f32(*fields, "max_cpu_temperature_c");
  if (!temperature) return fail(temperature.error());
  facts.max_cpu_temperature_c = *temperature;
  auto guarded = read_bool_field(*fields, "temperature_guarded");
  if (!guarded) return fail(guarded.error());
  facts.temperature_guarded = *guarded;
  auto sensor = read_bool_field(*fields, "temperature_sensor");
  if (!sensor) return fail(sensor.error());
  facts.temperature_sensor = *sensor;
  // Journals written before the disks' health was watched have no such list.
  if (const json::Node* findings = fields->find("disk_findings")) {
    // The type is tested first, so the items are counted only for an array. A list of 64 passes
    // and one of 65 is refused.
    if (findings->type != Type::array || findings->items().size() > 64) {
      return fail(json::at("invalid value: " + json::describe(*findings) + ", expected at most 64 findings", findings->end));
    }
    for (const json::Node& item : findings->items()) {
      auto text = json::read_string(item, "a string");
      if (!text) return fail(text.error());
      facts.disk_findings.push_back(std::move(*text));
    }
  }
  // The hardware's own error reports, which journals written before they were watched lack.
  for (const auto& [key, read_one] :
       {std::pair<std::string_view, std::function<Result<void>(const json::Node&)>>{
            "hardware_errors",
            [&facts](const json::Node& item) -> Result<void> {
              // The two lists hold different types, so each entry brings its own reader with a
              // common signature and one loop serves both. The lambdas store into `facts` by
              // reference, which stays valid because they run before this function returns. An
              // empty result means success.
              auto event = read_hardware_event(item);
              if (!event) return fail(event.error());
              facts.hardware_errors.push_back(std::move(*event));
              return {};
            }},
        {"error_sources", [&facts](const json::Node& item) -> Result<void> {
           auto source = read_error_source(item);
           if (!source) return fail(source.error());
           facts.error_sources.push_back(std::move(*source));
           return {};
         }}}) {
    const json::Node* list = fields->find(key);
    // A missing list leaves its vector empty and the loop goes on to the other key; a list that is
    // present must be an array, so null is an error.
    if (list == nullptr) continue;
    if (list->type != Type::array)
      return fail(json::at("invalid type: " + json::describe(*list) + ", expected a sequence", list->end));
    for (const json::Node& item : list->items()) {
      // Items stored before a bad one are dropped with `facts`, since only the error is returned.
      if (auto read = read_one(item); !read) return fail(read.error());
    }
  }
  return facts;
}

}  // namespace zirtavo
