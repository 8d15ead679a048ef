/*
 * Builds report records from a parsed JSON tree and refuses input that departs from the expected
 * shape. Control runs downwards from read_report through read_host and read_row to samples and
 * readings; for the objects read here, JsonFields::open checks the keys before the field readers
 * fetch the values by name. The first failure is passed up at once, so a caller receives a
 * complete record or an error, never a part of one. Node pointers refer into the tree, which must
 * stay alive while reading goes on.
 */
#include "report/report_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>


namespace zirtavo {

namespace {

using Type = json::Node::Type;

// Accepts whole numbers as well as decimals, so 5 reads as 5.0; strings, booleans and containers
// are refused. JSON has no number for NaN, so null is read as one.
Result<double> node_double(const json::Node& node) {
  if (node.type == Type::null) return std::numeric_limits<double>::quiet_NaN();
  if (node.type != Type::integer && node.type != Type::unsigned_integer && node.type != Type::floating) {
    return fail(json::at("invalid type: " + json::describe(node) + ", expected f64", node.end));
  }
  const std::string_view text = node.text();
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size() || (error != std::errc() && error != std::errc::result_out_of_range)) {
    return fail(json::at("invalid number " + std::string(text) + ", expected f64", node.end));
  }
  return value;
}

// Serves float fields that are not optional: null has to become NaN here, before json::read_f32 is
// called.
Result<float> node_float(const json::Node& node) {
  if (node.type == Type::null) return std::numeric_limits<float>::quiet_NaN();
  return json::read_f32(node);
}

// The fixed texts a reading's group and unit may carry; a reading read back points at them.
constexpr std::array<std::string_view, 4> reading_groups = {"cpu", "memory", "gpu", "temperature"};
// The escape takes exactly four hexadecimal digits, so the C after 00B0 is a letter of its own and
// the unit is a degree sign followed by C.
constexpr std::array<std::string_view, 4> reading_units = {"%", "\u00B0C", "Mio", "MHz"};

// Looks the member's text up in a short table, matching byte for byte; a text outside the table is
// refused at the value's end.
template <std::size_t N>
Result<std::string_view> fixed_text(const JsonFields& fields, std::string_view name,
                                    const std::array<std::string_view, N>& texts) {
  auto node = fields.required(name);
  if (!node) return fail(node.error());
  auto text = json::read_string(**node, "a string");
  if (!text) return fail(text.error());
  for (std::string_view known : texts) {
    // Returns the table's view and not one of the text just read, which is local and gone after
    // the return; the table lasts for the whole run.
    if (known == *text) return known;
  }
  return fail(json::at("unknown " + std::string(name) + " `" + json::one_line(*text) + "`", (*node)->end));
}

// The five keys are all required. A null value gives a reading whose value is NaN, so the reading
// stays in the list.
Result<Reading> read_reading(const json::Node& node) {
  auto fields = JsonFields::open(node, "Reading", {"id", "group", "name", "unit", "value"});
  if (!fields) return fail(fields.error());
  Reading reading;
  auto id = read_string_field(*fields, "id");
  if (!id) return fail(id.error());
  reading.id = std::move(*id);
  auto group = fixed_text(*fields, "group", reading_groups);
  if (!group) return fail(group.error());
  reading.group = *group;
  auto name = read_string_field(*fields, "name");
  if (!name) return fail(name.error());
  reading.name = std::move(*name);
  auto unit = fixed_text(*fields, "unit", reading_units);
  if (!unit) return fail(unit.error());
  reading.unit = *unit;
  auto value = read_f64_field(*fields, "value");
  if (!value) return fail(value.error());
  reading.value = *value;
  return reading;
}

// An empty array is accepted, but null or a missing key is not. The pointer returned belongs to
// the tree and is valid only as long as it.
Result<const json::Node*> required_array(const JsonFields& fields, std::string_view name) {
  auto node = fields.required(name);
  if (!node) return fail(node.error());
  if ((*node)->type != Type::array) {
    return fail(json::at("invalid type: " + json::describe(**node) + ", expected a sequence", (*node)->end));
  }
  return *node;
}

Result<Volume> read_volume(const json::Node& node) {
  auto fields = JsonFields::open(node, "Volume", {"mount", "filesystem", "total_bytes", "available_bytes"});
  if (!fields) return fail(fields.error());
  Volume volume;
  auto mount = read_string_field(*fields, "mount");
  if (!mount) return fail(mount.error());
  auto filesystem = read_string_field(*fields, "filesystem");
  if (!filesystem) return fail(filesystem.error());
  auto total = read_u64_field(*fields, "total_bytes");
  if (!total) return fail(total.error());
  auto available = read_u64_field(*fields, "available_bytes");
  if (!available) return fail(available.error());
  // Filled by position, so the order must follow the members of Volume. Both byte counts have the
  // same type, and the compiler would not notice an exchange.
  return Volume{std::move(*mount), std::move(*filesystem), *total, *available};
}

Result<Sensor> read_sensor(const json::Node& node) {
  auto fields = JsonFields::open(node, "Sensor", {"label", "celsius"});
  if (!fields) return fail(fields.error());
  auto label = read_string_field(*fields, "label");
  if (!label) return fail(label.error());
  auto celsius = fields->required("celsius");
  if (!celsius) return fail(celsius.error());
  auto value = node_float(**celsius);
  if (!value) return fail(value.error());
  return Sensor{std::move(*label), *value};
}

}  // namespace

// With the constructor private, this is how other code gets a JsonFields, and so later lookups can
// rely on known, distinct keys. A missing key is not noticed here but by required.
Result<JsonFields> JsonFields::open(const json::Node& node, std::string_view type_name,
                                    std::initializer_list<std::string_view> names) {
  if (node.type != Type::object) {
    return fail(json::at("invalid type: " + json::describe(node) + ", expected struct " + std::string(type_name),
                         node.end));
  }
  const auto keys = json::keys(node);
  for (std::size_t member = 0; member < keys.size(); ++member) {
    const std::string_view key = keys[member].text();
    bool known = false;
    for (std::string_view name : names) known = known || name == key;
    // Checked before the duplicate test, so a key that passes is one of the given names. That
    // bounds the quadratic comparison below: with 4 names, the fifth member is refused at the
    // latest.
    if (!known) return fail(json::at("unknown field `" + json::one_line(key) + "`", keys[member].end));
    for (std::size_t earlier = 0; earlier < member; ++earlier) {
      if (keys[earlier].text() == key) {
        // The second occurrence is the one reported: {"id":1,"id":2} fails at the end of the
        // second key. The key equals a known name here, so it is quoted as it is.
        return fail(json::at("duplicate field `" + std::string(key) + "`", keys[member].end));
      }
    }
  }
  return JsonFields(node);
}

// A member that is present with the value null yields its node; nullptr means that the key itself
// is absent.
const json::Node* JsonFields::find(std::string_view name) const {
  const auto keys = json::keys(*node_);
  for (std::size_t member = 0; member < keys.size(); ++member) {
    // Keys and values are parallel lists: the key at index 2 belongs to the item at index 2.
    if (keys[member].text() == name) return &node_->items()[member];
  }
  return nullptr;
}

Result<const json::Node*> JsonFields::required(std::string_view name) const {
  if (const json::Node* node = find(name)) return node;
  // A missing key has no position of its own, so the end of the object stands for it.
  return fail(json::at("missing field `" + std::string(name) + "`", node_->end));
}

Result<std::uint64_t> read_u64_field(const JsonFields& fields, std::string_view name) {
  auto node = fields.required(name);
  if (!node) return fail(node.error());
  return json::read_u64(**node);
}

// Optional refers to the value, not the key: the key must be there, and null stands for no value.
Result<std::optional<std::uint64_t>> read_optional_u64(const JsonFields& fields, std::string_view name) {
  auto node = fields.required(name);
  if (!node) return fail(node.error());
  if ((*node)->type == Type::null) return std::optional<std::uint64_t>();
  auto value = json::read_u64(**node);
  if (!value) return fail(value.error());
  return std::optional<std::uint64_t>(*value);
}

Result<double> read_f64_field(const JsonFields& fields, std::string_view name) {
  auto node = fields.required(name);
  if (!node) return fail(node.error());
  return node_double(**node);
}

Result<std::optional<double>> read_optional_f64(const JsonFields& fields, std::string_view name) {
  auto node = fields.required(name);
  if (!node) return fail(node.error());
  // Tested before node_double, which would turn null into NaN and so hide that the value is
  // absent.
  if ((*node)->type == Type::null) return std::optional<double>();
  auto value = node_double(**node);
  if (!value) return fail(value.error());
  return std::optional<double>(*value);
}

Result<std::optional<float>> read_optional_f32(const JsonFields& fields, std::string_view name) {
  auto node = fields.required(name);
  if (!node) return fail(node.error());
  if ((*node)->type == Type::null) return std::optional<float>();
  auto value = json::read_f32(**node);
  if (!value) return fail(value.error());
  return std::optional<float>(*value);
}

Result<bool> read_bool_field(const JsonFields& fields, std::string_view name) {
  auto node = fields.required(name);
  if (!node) return fail(node.error());
  // No conversion is made: 0, 1 and "true" in quotes are refused.
  if ((*node)->type != Type::boolean) {
    return fail(json::at("invalid type: " + json::describe(**node) + ", expected a boolean", (*node)->end));
  }
  return (*node)->boolean;
}

Result<std::string> read_string_field(const JsonFields& fields, std::string_view name) {
  auto node = fields.required(name);
  if (!node) return fail(node.error());
  return json::read_string(**node, "a string");
}

// Can fail in three ways, each with its own message: the key is missing, the value is not a
// string, or the string names no kind.
Result<Kind> read_kind_field(const JsonFields& fields, std::string_view name) {
  auto node = fields.required(name);
  if (!node) return fail(node.error());
  auto text = json::read_string(**node, "enum Kind");
  if (!text) return fail(text.error());
  if (auto kind = kind_from_json_name(*text)) return *kind;
  return fail(json::at("unknown variant `" + json::one_line(*text) + "`, expected a kind", (*node)->end));
}

Result<Host> read_host(const json::Node& node) {
  auto fields = JsonFields::open(node, "Host",
                                 {"os", "architecture", "machine", "machine_architecture", "physical_cores", "volumes",
                                  "graphics_adapters", "processor", "logical_processors", "available_threads",
                                  "total_memory_bytes", "available_memory_bytes", "test_memory_budget_bytes",
                                  "sensors"});
  if (!fields) return fail(fields.error());
  Host host;
  // Each pair ties a key to the address of the member it fills, so "os" lands in host.os. The
  // pairs in one list must share a type, which is why strings and 64-bit counts have separate
  // loops.
  for (auto [name, field] : {std::pair{"os", &host.os}, std::pair{"architecture", &host.architecture},
                             std::pair{"machine_architecture", &host.machine_architecture},
                             std::pair{"processor", &host.processor}}) {
    auto text = read_string_field(*fields, name);
    if (!text) return fail(text.error());
    *field = std::move(*text);
  }
  // Read apart from the loop above because null is allowed here and leaves the member at its
  // initial value.
  auto machine = fields->required("machine");
  if (!machine) return fail(machine.error());
  if ((*machine)->type != Type::null) {
    auto text = json::read_string(**machine, "a string");
    if (!text) return fail(text.error());
    host.machine = std::move(*text);
  }
  auto cores = read_optional_u64(*fields, "physical_cores");
  if (!cores) return fail(cores.error());
  host.physical_cores = *cores;
  for (auto [name, field] : {std::pair{"logical_processors", &host.logical_processors},
                             std::pair{"available_threads", &host.available_threads},
                             std::pair{"total_memory_bytes", &host.total_memory_bytes},
                             std::pair{"available_memory_bytes", &host.available_memory_bytes},
                             std::pair{"test_memory_budget_bytes", &host.test_memory_budget_bytes}}) {
    auto value = read_u64_field(*fields, name);
    if (!value) return fail(value.error());
    *field = *value;
  }
  auto volumes = required_array(*fields, "volumes");
  if (!volumes) return fail(volumes.error());
  for (const json::Node& item : (*volumes)->items()) {
    auto volume = read_volume(item);
    if (!volume) return fail(volume.error());
    host.volumes.push_back(std::move(*volume));
  }
  auto adapters = required_array(*fields, "graphics_adapters");
  if (!adapters) return fail(adapters.error());
  // Adapters are plain strings in the array, unlike volumes and sensors, which are objects with
  // their own readers.
  for (const json::Node& item : (*adapters)->items()) {
    auto name = json::read_string(item, "a string");
    if (!name) return fail(name.error());
    host.graphics_adapters.push_back(std::move(*name));
  }
  auto sensors = required_array(*fields, "sensors");
  if (!sensors) return fail(sensors.error());
  for (const json::Node& item : (*sensors)->items()) {
    auto sensor = read_sensor(item);
    if (!sensor) return fail(sensor.error());
    host.sensors.push_back(std::move(*sensor));
  }
  return host;
}

Result<Sample> read_sample(const json::Node& node) {
  auto fields = JsonFields::open(node, "Sample",
                                 {"elapsed_ms", "cpu_percent", "available_memory_bytes", "cpu_temperature_c",
                                  "verified_work", "measurements"});
  if (!fields) return fail(fields.error());
  Sample sample;
  for (auto [name, field] : {std::pair{"elapsed_ms", &sample.elapsed_ms},
                             std::pair{"available_memory_bytes", &sample.available_memory_bytes},
                             std::pair{"verified_work", &sample.verified_work}}) {
    auto value = read_u64_field(*fields, name);
    if (!value) return fail(value.error());
    *field = *value;
  }
  // Read through node_float, so null becomes NaN, whereas a null temperature just below leaves the
  // optional empty.
  auto percent = fields->required("cpu_percent");
  if (!percent) return fail(percent.error());
  auto load = node_float(**percent);
  if (!load) return fail(load.error());
  sample.cpu_percent = *load;
  auto temperature = read_optional_f32(*fields, "cpu_temperature_c");
  if (!temperature) return fail(temperature.error());
  sample.cpu_temperature_c = *temperature;
  auto measurements = required_array(*fields, "measurements");
  if (!measurements) return fail(measurements.error());
  for (const json::Node& item : (*measurements)->items()) {
    auto reading = read_reading(item);
    if (!reading) return fail(reading.error());
    sample.measurements.push_back(std::move(*reading));
  }
  return sample;
}

Result<ResultRow> read_row(const json::Node& node, bool with_samples) {
  // The two key lists differ only in "samples". Without the flag that key is refused as unknown if
  // present; with it the key is required further down.
  const auto opened =
      with_samples ? JsonFields::open(node, "ResultRow",
                                      {"configuration", "status", "detail", "elapsed_ms", "work_unit", "verified_work",
                                       "work_per_second", "actual_mib", "actual_threads", "samples"})
                   : JsonFields::open(node, "ResultRow",
                                      {"configuration", "status", "detail", "elapsed_ms", "work_unit", "verified_work",
                                       "work_per_second", "actual_mib", "actual_threads"});
  if (!opened) return fail(opened.error());
  const JsonFields& fields = *opened;
  ResultRow row;
  auto configuration = fields.required("configuration");
  if (!configuration) return fail(configuration.error());
  auto test = read_test(**configuration);
  if (!test) return fail(test.error());
  // Must be set before the work unit is checked, as the unit follows from the kind stored here.
  row.configuration = *test;

  auto status_node = fields.required("status");
  if (!status_node) return fail(status_node.error());
  auto status = json::read_string(**status_node, "enum Status");
  if (!status) return fail(status.error());
  bool known = false;
  // This list decides which statuses can be read: a status added to the enum but not here would be
  // refused as an unknown variant.
  for (Status candidate : {Status::passed, Status::failed, Status::cancelled, Status::temperature_limit,
                           Status::insufficient_work, Status::unavailable, Status::configuration}) {
    if (json_name(candidate) == *status) {
      row.status = candidate;
      known = true;
    }
  }
  if (!known) return fail(json::at("unknown variant `" + json::one_line(*status) + "`, expected a status", (*status_node)->end));

  auto detail = fields.required("detail");
  if (!detail) return fail(detail.error());
  // A null leaves the detail as the new row has it; an empty string is assigned as text.
  if ((*detail)->type != Type::null) {
    auto text = json::read_string(**detail, "a string");
    if (!text) return fail(text.error());
    row.detail = std::move(*text);
  }
  auto elapsed = read_u64_field(fields, "elapsed_ms");
  if (!elapsed) return fail(elapsed.error());
  row.elapsed_ms = *elapsed;
  auto unit_node = fields.required("work_unit");
  if (!unit_node) return fail(unit_node.error());
  auto unit = json::read_string(**unit_node, "a string");
  if (!unit) return fail(unit.error());
  // The row takes the unit that belongs to its kind, and the text read serves only to confirm it,
  // so a row cannot carry a unit foreign to its kind.
  row.work_unit = work_unit(row.configuration.kind);
  if (*unit != row.work_unit) {
    return fail(json::at("work unit `" + json::one_line(*unit) + "` does not match the kind", (*unit_node)->end));
  }
  auto verified = read_u64_field(fields, "verified_work");
  if (!verified) return fail(verified.error());
  row.verified_work = *verified;
  auto rate = read_f64_field(fields, "work_per_second");
  if (!rate) return fail(rate.error());
  row.work_per_second = *rate;
  auto mib = read_optional_u64(fields, "actual_mib");
  if (!mib) return fail(mib.error());
  row.actual_mib = *mib;
  auto threads = read_optional_u64(fields, "actual_threads");
  if (!threads) return fail(threads.error());
  row.actual_threads = *threads;
  if (with_samples) {
    auto samples = required_array(fields, "samples");
    if (!samples) return fail(samples.error());
    for (const json::Node& item : (*samples)->items()) {
      auto sample = read_sample(item);
      if (!sample) return fail(sample.error());
      row.samples.push_back(std::move(*sample));
    }
  }
  return row;
}

Result<Report> read_report(const json::Node& node) {
  // Keys are checked before the version, so a document of another version that has an additional
  // key fails on that key first.
  auto fields = JsonFields::open(node, "Report", {"schema_version", "tool_version", "started_at_unix_s", "host", "results"});
  if (!fields) return fail(fields.error());
  Report report;
  auto version_node = fields->required("schema_version");
  if (!version_node) return fail(version_node.error());
  auto version = json::read_u64(**version_node);
  if (!version) return fail(version.error());
  // Compared at the full 64 bits: 257 cut down to 8 bits would be 1 and pass. The field needs no
  // assignment, since Report starts with this same constant.
  if (*version != report_schema_version) {
    return fail(json::at("unsupported report schema version " + std::to_string(*version), (*version_node)->end));
  }
  auto tool = read_string_field(*fields, "tool_version");
  if (!tool) return fail(tool.error());
  report.tool_version = std::move(*tool);
  auto started = read_u64_field(*fields, "started_at_unix_s");
  if (!started) return fail(started.error());
  report.started_at_unix_s = *started;
  auto host_node = fields->required("host");
  if (!host_node) return fail(host_node.error());
  auto host = read_host(**host_node);
  if (!host) return fail(host.error());
  report.host = std::move(*host);
  auto results = required_array(*fields, "results");
  if (!results) return fail(results.error());
  for (const json::Node& item : (*results)->items()) {
    // Rows in a report must carry "samples", even if the array is empty.
    auto row = read_row(item, true);
    if (!row) return fail(row.error());
    report.results.push_back(std::move(*row));
  }
  return report;
}

}  // namespace zirtavo
