#pragma once
// Strict readers of the report's JSON forms (a saved report, and the rows, samples and host
// that the journal carries), and the small member reader they share: unknown, repeated, missing
// and mistyped keys are refused with the position of the fault.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_reader.hpp"
#include "core/records.hpp"
#include "core/result.hpp"
#include "report/host.hpp"
#include "report/report.hpp"

namespace zirtavo {

// The members of one JSON object, checked against the names it may hold.
class JsonFields {
 public:
  // Refuses a value that is not an object, an unknown key and a repeated one.
  static Result<JsonFields> open(const json::Node& node, std::string_view type_name,
                                 std::initializer_list<std::string_view> names);
  // The member's value, or nothing when the key is missing.
  const json::Node* find(std::string_view name) const;
  // The member's value, or "missing field `name`" at the object's end.
  Result<const json::Node*> required(std::string_view name) const;

 private:
  explicit JsonFields(const json::Node& node) : node_(&node) {}
  const json::Node* node_;
};

// Value readers for members: a missing key is an error; `null` is an absent optional, and a
// non-finite float or double (written as `null`) reads as NaN where the field is not optional.
Result<std::uint64_t> read_u64_field(const JsonFields& fields, std::string_view name);
Result<std::optional<std::uint64_t>> read_optional_u64(const JsonFields& fields, std::string_view name);
Result<double> read_f64_field(const JsonFields& fields, std::string_view name);
Result<std::optional<double>> read_optional_f64(const JsonFields& fields, std::string_view name);
Result<std::optional<float>> read_optional_f32(const JsonFields& fields, std::string_view name);
Result<bool> read_bool_field(const JsonFields& fields, std::string_view name);
Result<std::string> read_string_field(const JsonFields& fields, std::string_view name);
Result<Kind> read_kind_field(const JsonFields& fields, std::string_view name);

Result<Host> read_host(const json::Node& node);
Result<Sample> read_sample(const json::Node& node);
// A result row; `with_samples` says whether its `samples` key is expected (the journal writes
// rows without it).
Result<ResultRow> read_row(const json::Node& node, bool with_samples);
Result<Report> read_report(const json::Node& node);

}  // namespace zirtavo
