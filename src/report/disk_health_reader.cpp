// A disk's health from its JSON form, key for key as disk_health_json.cpp writes it.

#include "report/disk_health_reader.hpp"

#include <charconv>
#include <limits>

#include "report/report_reader.hpp"

namespace zirtavo {

namespace {

using Type = json::Node::Type;

// The reads have already run, from left to right, when this is called: a failure does not stop the
// ones after it. What is chosen here is only which error is reported, the first in the order of
// the list, whatever the order of the keys in the document.
Result<void> all(std::initializer_list<Result<void>> reads) {
  for (const auto& read : reads) {
    if (!read) return read;
  }
  return {};
}

// The field must be present, since the result of `find` is used without a test. The callers here
// get to this point only after they have read the same name successfully.
Result<void> out_of_range(const JsonFields& fields, std::string_view name, std::string_view expected) {
  return fail(json::at("invalid value: `" + std::string(fields.find(name)->text()) + "` for `" + std::string(name) +
                           "`, expected " + std::string(expected),
                       fields.find(name)->end));
}

// The value is read at 64 bits and compared with the limit of T before it is narrowed. For an
// 8-bit T, 256 is refused here; the cast alone would turn it into 0. On failure `out` keeps what
// it had.
template <class T>
Result<void> read_unsigned(const JsonFields& fields, std::string_view name, T& out) {
  auto value = read_u64_field(fields, name);
  if (!value) return fail(value.error());
  if (*value > std::numeric_limits<T>::max()) return out_of_range(fields, name, "a smaller integer");
  out = static_cast<T>(*value);
  return {};
}

// Chosen over the template above when the field is a std::optional, as the more specialised of the
// two. The outer test is for a failed read, the inner one for a null, which leaves `out` as it
// was: empty in a record just made.
template <class T>
Result<void> read_unsigned(const JsonFields& fields, std::string_view name, std::optional<T>& out) {
  auto value = read_optional_u64(fields, name);
  if (!value) return fail(value.error());
  if (!*value) return {};
  if (**value > std::numeric_limits<T>::max()) return out_of_range(fields, name, "a smaller integer");
  out = static_cast<T>(**value);
  return {};
}

// The type of the record's field picks between this and the overload below: a plain bool has no
// way to hold a null, so it takes only true or false.
Result<void> read_flag(const JsonFields& fields, std::string_view name, bool& out) {
  auto value = read_bool_field(fields, name);
  if (!value) return fail(value.error());
  out = *value;
  return {};
}

// The node is looked up first so that null can be told from a flag: null succeeds and leaves `out`
// empty, which keeps "not known" apart from false.
Result<void> read_flag(const JsonFields& fields, std::string_view name, std::optional<bool>& out) {
  auto node = fields.required(name);
  if (!node) return fail(node.error());
  if ((*node)->type == Type::null) return {};
  auto value = read_bool_field(fields, name);
  if (!value) return fail(value.error());
  out = *value;
  return {};
}

// The text is taken as it is; the callers check what it may say, after `all` has reported no
// error.
Result<void> read_text(const JsonFields& fields, std::string_view name, std::string& out) {
  auto value = read_string_field(fields, name);
  if (!value) return fail(value.error());
  out = std::move(*value);
  return {};
}

// A signed integer between `low` and `high`, or null.
Result<void> read_integer(const JsonFields& fields, std::string_view name, std::optional<int>& out, int low, int high) {
  auto node = fields.required(name);
  if (!node) return fail(node.error());
  const auto& n = **node;
  if (n.type == Type::null) return {};
  if (n.type != Type::integer && n.type != Type::unsigned_integer) {
    return fail(json::at("invalid type: " + json::describe(n) + ", expected an integer or null", n.end));
  }
  // Parsed wider than the int it ends in, so that a number too large for an int is still compared
  // with the bounds instead of being cut.
  long long value = 0;
  const auto text = n.text();
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Stopping before the end of the text is a failure too, since from_chars accepts a valid
  // beginning and ignores the rest. A number past long long sets `error` and gets the same message
  // as one outside the bounds. `low` and `high` are ints, so the cast below cannot lose anything.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return out_of_range(fields, name, "an integer from " + std::to_string(low) + " to " + std::to_string(high));
  }
  out = static_cast<int>(value);
  return {};
}

// Items are added to the end of `out`, so the caller passes an empty vector. If an item is not a
// string, those before it are already in `out`; the callers then drop the whole record.
Result<void> read_strings(const JsonFields& fields, std::string_view name, std::vector<std::string>& out) {
  auto node = fields.required(name);
  if (!node) return fail(node.error());
  if ((*node)->type != Type::array) {
    return fail(json::at("invalid type: " + json::describe(**node) + ", expected a sequence", (*node)->end));
  }
  // The size is checked before any item is copied, so a refused list costs no copies.
  if ((*node)->items().size() > 4096)
    return fail(json::at("more than 4096 items in `" + std::string(name) + "`", (*node)->end));
  for (const auto& item : (*node)->items()) {
    auto text = json::read_string(item, "a string");
    if (!text) return fail(text.error());
    out.push_back(std::move(*text));
  }
  return {};
}

// value * 10 + digit, or nothing past 2^128 - 1.
std::optional<hardware::Counter128> times_ten_plus(hardware::Counter128 value, unsigned digit) {
  // Ten times is eight times plus two times, each a shift with the bits carried into the high half.
  if (value.high >> 61) return std::nullopt;
  // `bits` must lie between 1 and 63: at 0 the low half would be shifted by 64, which is undefined
  // for a 64-bit integer. The test above guarantees that the top three bits are clear, so even a
  // shift by 3 pushes nothing out of the high half.
  const auto shifted = [&](unsigned bits) {
    return hardware::Counter128{(value.high << bits) | (value.low >> (64 - bits)), value.low << bits};
  };
  const auto add = [](hardware::Counter128 a, hardware::Counter128 b) -> std::optional<hardware::Counter128> {
    // Unsigned addition wraps, and a wrapped sum is smaller than either term: 2^64 - 1 plus 1
    // gives 0, which is below a.low, so the carry is 1.
    const std::uint64_t low = a.low + b.low;
    const std::uint64_t carry = low < a.low ? 1 : 0;
    // Both comparisons subtract from the maximum instead of adding first, because a sum that had
    // wrapped would look small and pass. The second one can rely on a.high + b.high, which the
    // first has shown to fit.
    if (a.high > UINT64_MAX - b.high || a.high + b.high > UINT64_MAX - carry) return std::nullopt;
    return hardware::Counter128{a.high + b.high + carry, low};
  };
  // Eight times and two times can each fit while their sum does not, so this addition is checked
  // as well as the shifts.
  const auto sum = add(shifted(3), shifted(1));
  if (!sum) return std::nullopt;
  // The digit can still carry into the high half or overflow it. From
  // 34028236692093846346337460743176821145, the digit 5 gives exactly 2^128 - 1 and is accepted;
  // the digit 6 gives nothing.
  return add(*sum, {0, digit});
}

// An integer up to 2^64 - 1, or the decimal digits of a larger one up to 2^128 - 1.
Result<void> read_counter(const JsonFields& fields, std::string_view name, hardware::Counter128& out) {
  auto node = fields.required(name);
  if (!node) return fail(node.error());
  const auto& n = **node;
  // A number token is limited to 64 bits by read_u64, so it fills the low half and the high half
  // is 0.
  if (n.type == Type::unsigned_integer) {
    auto value = json::read_u64(n);
    if (!value) return fail(value.error());
    out = {0, *value};
    return {};
  }
  // Null is refused here with the other types: unlike the optional fields, a counter has no form
  // for an absent value.
  if (n.type != Type::string) {
    return fail(json::at("invalid type: " + json::describe(n) + ", expected an integer or a string of digits", n.end));
  }
  const auto text = n.text();
  hardware::Counter128 value;
  // 2^128 - 1 has 39 digits, so a longer text cannot fit. A leading zero is refused so that a
  // value has a single spelling. An empty text stops at the first test, before text[0] is looked
  // at.
  bool valid = !text.empty() && text.size() <= 39 && text[0] != '0';
  for (const char c : text) {
    if (!valid) break;
    if (c < '0' || c > '9') {
      valid = false;
      break;
    }
    const auto next = times_ten_plus(value, static_cast<unsigned>(c - '0'));
    // 39 digits can still be too many: a text of 39 nines passes the length test and is stopped
    // here, when its last digit is added.
    if (!next) {
      valid = false;
      break;
    }
    value = *next;
  }
  // The text form is only for what does not fit 64 bits.
  if (!valid || value.fits_64()) {
    return fail(json::at("invalid value: `" + json::one_line(std::string(text)) + "` for `" + std::string(name) +
                             "`, expected the digits of a counter past 2^64",
                         n.end));
  }
  // Written only once the whole text has passed, so a refused counter leaves no partial value
  // behind.
  out = value;
  return {};
}

// Reads the plain fields in one pass, then checks the warning names against the warning byte, then
// reads the sensors, whose list has its own limits. The names come after the pass because they
// need the byte already in `h`.
Result<hardware::NvmeHealth> read_nvme(const json::Node& node) {
  auto fields = JsonFields::open(node, "NvmeHealth",
                                 {"critical_warning",
                                  "critical_warnings",
                                  "temperature_celsius",
                                  "available_spare_percent",
                                  "spare_threshold_percent",
                                  "percentage_used",
                                  "endurance_group_warning",
                                  "data_units_read",
                                  "data_units_written",
                                  "host_read_commands",
                                  "host_write_commands",
                                  "controller_busy_minutes",
                                  "power_cycles",
                                  "power_on_hours",
                                  "unsafe_shutdowns",
                                  "media_errors",
                                  "error_log_entries",
                                  "warning_temperature_minutes",
                                  "critical_temperature_minutes",
                                  "sensor_temperatures_celsius"});
  if (!fields) return fail(fields.error());
  hardware::NvmeHealth h;
  // Kept out of the record: the names only repeat what the warning byte says, and are read to be
  // compared with it.
  std::vector<std::string> names;
  // The temperature bounds are those of a 16-bit count of kelvins less 273: 0 gives -273 and 65535
  // gives 65262. The sensors below have the same bounds.
  if (auto read = all({read_unsigned(*fields, "critical_warning", h.critical_warning),
                       read_strings(*fields, "critical_warnings", names),
                       read_integer(*fields, "temperature_celsius", h.temperature_celsius, -273, 65262),
                       read_unsigned(*fields, "available_spare_percent", h.available_spare),
                       read_unsigned(*fields, "spare_threshold_percent", h.spare_threshold),
                       read_unsigned(*fields, "percentage_used", h.percentage_used),
                       read_unsigned(*fields, "endurance_group_warning", h.endurance_group_warning),
                       read_counter(*fields, "data_units_read", h.data_units_read),
                       read_counter(*fields, "data_units_written", h.data_units_written),
                       read_counter(*fields, "host_read_commands", h.host_read_commands),
                       read_counter(*fields, "host_write_commands", h.host_write_commands),
                       read_counter(*fields, "controller_busy_minutes", h.controller_busy_minutes),
                       read_counter(*fields, "power_cycles", h.power_cycles),
                       read_counter(*fields, "power_on_hours", h.power_on_hours),
                       read_counter(*fields, "unsafe_shutdowns", h.unsafe_shutdowns),
                       read_counter(*fields, "media_errors", h.media_errors),
                       read_counter(*fields, "error_log_entries", h.error_log_entries),
                       read_unsigned(*fields, "warning_temperature_minutes", h.warning_temperature_minutes),
                       read_unsigned(*fields, "critical_temperature_minutes", h.critical_temperature_minutes)});
      !read) {
    return fail(read.error());
  }
  // Vectors are compared item by item, so the names must also come in the order of
  // critical_warning_keys, with no repeats beyond its own. The same names in another order are
  // refused.
  if (names != hardware::critical_warning_keys(h.critical_warning)) {
    return fail(json::at("`critical_warnings` does not name the bits of `critical_warning`",
                         fields->find("critical_warnings")->end));
  }
  // `find` gives a null pointer for a missing key; `required` is then called only for the error it
  // makes.
  const auto* sensors = fields->find("sensor_temperatures_celsius");
  if (!sensors) return fail(fields->required("sensor_temperatures_celsius").error());
  // The type is tested first, so `items` is asked only of an array. An empty array is accepted and
  // leaves the record without sensor readings.
  if (sensors->type != Type::array || sensors->items().size() > 8) {
    return fail(json::at("invalid value: " + json::describe(*sensors) + ", expected at most 8 integers", sensors->end));
  }
  for (const auto& item : sensors->items()) {
    long long value = 0;
    const auto text = item.text();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The type has to be tested besides the parse: the text of a JSON string "45" would parse as
    // 45 just as well. As in read_integer, the parse must use the whole text and the bounds make
    // the cast to int exact.
    if ((item.type != Type::integer && item.type != Type::unsigned_integer) || error != std::errc() ||
        end != text.data() + text.size() || value < -273 || value > 65262) {
      return fail(json::at("invalid value: " + json::describe(item) + ", expected a temperature in degrees", item.end));
    }
    h.sensor_temperatures_celsius.push_back(static_cast<int>(value));
  }
  return h;
}

// The form holds several facts twice: the flags as a number and as two booleans, the failures as
// booleans and through the values they follow from. The record is filled first, then each pair is
// compared, so that an edited or damaged attribute is refused instead of being read two ways.
Result<hardware::AtaAttribute> read_attribute(const json::Node& node) {
  auto fields = JsonFields::open(node, "AtaAttribute",
                                 {"id", "name", "flags", "prefailure", "online", "current", "worst", "threshold",
                                  "raw_bytes", "raw_value", "raw_layout", "failing_now", "failed_in_past"});
  if (!fields) return fail(fields.error());
  hardware::AtaAttribute a;
  // `raw`, `failing` and `failed` are not stored as read: the first is decoded into bytes, the
  // other two are compared with what the attribute itself computes.
  std::string raw;
  bool failing = false, failed = false;
  if (auto read = all({read_unsigned(*fields, "id", a.id), read_text(*fields, "name", a.name),
                       read_unsigned(*fields, "flags", a.flags), read_flag(*fields, "prefailure", a.prefailure),
                       read_flag(*fields, "online", a.online), read_unsigned(*fields, "current", a.current),
                       read_unsigned(*fields, "worst", a.worst), read_unsigned(*fields, "threshold", a.threshold),
                       read_text(*fields, "raw_bytes", raw), read_unsigned(*fields, "raw_value", a.raw_value),
                       read_text(*fields, "raw_layout", a.raw_layout), read_flag(*fields, "failing_now", failing),
                       read_flag(*fields, "failed_in_past", failed)});
      !read) {
    return fail(read.error());
  }
  // Gives -1 for anything but a lowercase hexadecimal digit, capitals included, so "1F" is refused
  // where "1f" is read.
  const auto nibble = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  // Two digits for each of six bytes. The length is settled before the loop, which therefore never
  // indexes past the end of `raw`.
  bool hex = raw.size() == 12;
  for (std::size_t i = 0; hex && i < 6; ++i) {
    const int high = nibble(raw[2 * i]), low = nibble(raw[2 * i + 1]);
    hex = high >= 0 && low >= 0;
    // The first digit of a pair is the high half: "1f" gives 1 * 16 + 15 = 31. The bytes keep the
    // order of the text, the first pair going to a.raw[0].
    if (hex) a.raw[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  if (!hex) return fail(json::at("`raw_bytes` is not 12 lowercase hexadecimal digits", fields->find("raw_bytes")->end));
  if (a.id == 0) return fail(json::at("attribute id 0 marks an empty slot", fields->find("id")->end));
  // The layouts are a closed list, so a new one has to be added here before records that use it
  // can be read back.
  if (a.raw_layout != "raw48" && a.raw_layout != "raw16" && a.raw_layout != "raw24" && a.raw_layout != "temperature") {
    return fail(json::at("unknown raw_layout `" + json::one_line(a.raw_layout) + "`", fields->find("raw_layout")->end));
  }
  // Bit 0 of `flags` is `prefailure` and bit 1 is `online`. With flags 50, which is 32 + 16 + 2,
  // `prefailure` must be false and `online` true. The other bits are not compared with anything.
  if (a.prefailure != ((a.flags & 1) != 0) || a.online != ((a.flags & 2) != 0)) {
    return fail(json::at("`prefailure` and `online` are not the bits of `flags`", fields->find("flags")->end));
  }
  // Must come after the reads above, since both methods answer from the fields they filled.
  if (failing != a.failing_now() || failed != a.failed_in_past()) {
    return fail(json::at("`failing_now` or `failed_in_past` contradicts the values and threshold",
                         fields->find("failed_in_past")->end));
  }
  return a;
}

// Reads the plain fields and the problems in one pass, then the attributes one by one. A single
// refused attribute refuses the whole record, with that attribute's error.
Result<hardware::AtaHealth> read_ata(const json::Node& node) {
  auto fields =
      JsonFields::open(node, "AtaHealth",
                       {"data_revision", "self_assessment_passed", "thresholds_read", "reallocated_sectors",
                        "pending_sectors", "offline_uncorrectable", "crc_errors", "power_on_hours", "power_cycles",
                        "temperature_celsius", "wear_used_percent", "wear_attribute", "attributes", "problems"});
  if (!fields) return fail(fields.error());
  hardware::AtaHealth h;
  if (auto read = all({read_unsigned(*fields, "data_revision", h.data_revision),
                       read_flag(*fields, "self_assessment_passed", h.self_assessment_passed),
                       read_flag(*fields, "thresholds_read", h.thresholds_read),
                       read_unsigned(*fields, "reallocated_sectors", h.reallocated_sectors),
                       read_unsigned(*fields, "pending_sectors", h.pending_sectors),
                       read_unsigned(*fields, "offline_uncorrectable", h.offline_uncorrectable),
                       read_unsigned(*fields, "crc_errors", h.crc_errors),
                       read_unsigned(*fields, "power_on_hours", h.power_on_hours),
                       read_unsigned(*fields, "power_cycles", h.power_cycles),
                       read_integer(*fields, "temperature_celsius", h.temperature_celsius, 0, 127),
                       read_integer(*fields, "wear_used_percent", h.wear_used_percent, 0, 100),
                       read_unsigned(*fields, "wear_attribute", h.wear_attribute),
                       read_strings(*fields, "problems", h.problems)});
      !read) {
    return fail(read.error());
  }
  // Read apart from the others because its items are objects, each with its own keys and checks.
  // The pointer is tested before use, as a missing key gives null.
  const auto* attributes = fields->find("attributes");
  if (!attributes) return fail(fields->required("attributes").error());
  if (attributes->type != Type::array || attributes->items().size() > 30) {
    return fail(json::at("invalid value: " + json::describe(*attributes) + ", expected at most 30 attributes",
                         attributes->end));
  }
  for (const auto& item : attributes->items()) {
    auto attribute = read_attribute(item);
    if (!attribute) return fail(attribute.error());
    // The order of the document is kept.
    h.attributes.push_back(std::move(*attribute));
  }
  return h;
}

}  // namespace

// Works from the outside in: the texts, then the verdict they must agree with, then the part that
// belongs to the protocol. The protocol is read before either part because it decides which of
// them may be filled.
Result<hardware::DiskHealth> read_disk_health_record(const json::Node& node) {
  auto fields = JsonFields::open(node, "DiskHealth", {"verdict", "verdict_text", "reasons", "protocol", "nvme", "ata"});
  if (!fields) return fail(fields.error());
  hardware::DiskHealth health;
  std::string verdict, text;
  if (auto read =
          all({read_text(*fields, "verdict", verdict), read_text(*fields, "verdict_text", text),
               read_strings(*fields, "reasons", health.reasons), read_text(*fields, "protocol", health.protocol)});
      !read) {
    return fail(read.error());
  }
  bool known = false;
  // The key is compared with what verdict_key gives for each verdict, so the spelling is not
  // repeated here. A verdict added to the enum must also join this list, or its records are
  // refused as unknown.
  for (const auto v : {hardware::HealthVerdict::good, hardware::HealthVerdict::caution, hardware::HealthVerdict::bad,
                       hardware::HealthVerdict::unknown}) {
    if (verdict == hardware::verdict_key(v)) {
      health.verdict = v;
      known = true;
    }
  }
  if (!known) return fail(json::at("unknown verdict `" + json::one_line(verdict) + "`", fields->find("verdict")->end));
  // `text` is only compared, never stored: it can be made again from the verdict.
  if (text != hardware::verdict_text(health.verdict)) {
    return fail(json::at("`verdict_text` is not the text of `verdict`", fields->find("verdict_text")->end));
  }
  if (health.reasons.empty()) return fail(json::at("a verdict without reasons", fields->find("reasons")->end));
  // Both keys must be present whatever the protocol; the part that does not apply is null. A
  // filled part whose name is not the protocol is refused before it is read, so at most one of the
  // two gets filled.
  for (const char* part : {"nvme", "ata"}) {
    const auto* value = fields->find(part);
    if (!value) return fail(fields->required(part).error());
    if (value->type == Type::null) continue;
    if (health.protocol != part) {
      return fail(json::at("`" + std::string(part) + "` given for protocol `" + json::one_line(health.protocol) + "`",
                           value->end));
    }
    // The string_view makes this a comparison of characters; `part` is a plain pointer, and == on
    // it would compare addresses.
    if (std::string_view(part) == "nvme") {
      auto record = read_nvme(*value);
      if (!record) return fail(record.error());
      health.nvme = std::move(*record);
    } else {
      auto record = read_ata(*value);
      if (!record) return fail(record.error());
      health.ata = std::move(*record);
    }
  }
  // Catches what the loop lets through: nulls are skipped there, so "ata" with both parts null
  // arrives here and is refused. So does a protocol that is none of the three names, while "none"
  // passes with both parts empty.
  const bool matches = (health.protocol == "nvme" && health.nvme) || (health.protocol == "ata" && health.ata) ||
                       (health.protocol == "none" && !health.nvme && !health.ata);
  if (!matches) {
    return fail(json::at("protocol `" + json::one_line(health.protocol) + "` without its record",
                         fields->find("protocol")->end));
  }
  return health;
}

}  // namespace zirtavo
