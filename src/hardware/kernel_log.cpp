// The kernel log's records as /dev/kmsg hands them, one per read, and the
// batching of their hardware events: details joined to their event, summaries
// dropped beside a detailed event, lost records counted from the gaps in the
// sequence numbers.

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "core/json_text.hpp"
#include "hardware/error_records.hpp"

namespace zirtavo::hardware {
namespace {

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The kernel writes every byte below 0x20, from 0x7f, and the backslash as
// "\xNN": decoded, then made valid UTF-8 with control characters replaced (a
// tab becomes a space).
std::string decoded(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex_digit(text[i + 2]) >= 0 &&
        hex_digit(text[i + 3]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
      i += 3;
    } else {
      bytes += text[i];
    }
  }
  const std::string valid = json::valid_utf8(bytes);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c == '\t') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7F) {
      out += "\xEF\xBF\xBD";
    } else if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool is_hex(char c) { return hex_digit(c) >= 0; }

}  // namespace

Result<KernelRecord> parse_kernel_record(std::string_view bytes) {
  const auto header_end = bytes.find(';');
  if (header_end == std::string_view::npos) return fail("kernel log record without its ';'");
  std::string_view header = bytes.substr(0, header_end);
  std::string_view parts[4];
  for (int i = 0; i < 4; ++i) {
    const auto comma = header.find(',');
    parts[i] = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (comma == std::string_view::npos && i < 3) return fail("kernel log record header with fewer than 4 fields");
  }
  const auto priority = decimal(parts[0]);
  const auto sequence = decimal(parts[1]);
  const auto usec = decimal(parts[2]);
  if (!priority || !sequence || !usec || *priority > 0xFFFFFFFFull)
    return fail("kernel log record header with a field that is not a number");
  if (parts[3].empty()) return fail("kernel log record header without flags");

  KernelRecord record;
  record.level = static_cast<std::uint32_t>(*priority & 7);
  record.facility = static_cast<std::uint32_t>(*priority >> 3);
  record.sequence = *sequence;
  record.boot_us = *usec;
  record.continued = parts[3].front() == 'c' || parts[3].front() == '+';

  std::string_view rest = bytes.substr(header_end + 1);
  const auto line_end = rest.find('\n');
  record.complete = line_end != std::string_view::npos;
  record.message = decoded(rest.substr(0, line_end));
  if (!record.complete) return record;
  rest.remove_prefix(line_end + 1);
  // Dictionary lines: " KEY=value\n"; the last one may lack its newline.
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.front() != ' ') continue;
    line.remove_prefix(1);
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    record.fields.emplace_back(decoded(line.substr(0, equals)), decoded(line.substr(equals + 1)));
  }
  return record;
}

std::string find_pci_address(std::string_view text) {
  // dddd:bb:dd.f — 4, 2 and 2 hex digits, then one digit 0-7.
  constexpr std::size_t length = 12;
  for (std::size_t i = 0; i + length <= text.size(); ++i) {
    const auto at = text.substr(i, length);
    const bool shape = is_hex(at[0]) && is_hex(at[1]) && is_hex(at[2]) && is_hex(at[3]) && at[4] == ':' &&
                       is_hex(at[5]) && is_hex(at[6]) && at[7] == ':' && is_hex(at[8]) && is_hex(at[9]) &&
                       at[10] == '.' && at[11] >= '0' && at[11] <= '7';
    const bool alone = (i == 0 || !is_hex(text[i - 1])) && (i + length == text.size() || !is_hex(text[i + length]));
    if (shape && alone) {
      std::string address(at);
      std::transform(address.begin(), address.end(), address.begin(),
                     [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
      return address;
    }
  }
  return {};
}

KernelLogEvents::KernelLogEvents(std::optional<std::uint64_t> first_sequence) : next_sequence_(first_sequence) {}

void KernelLogEvents::add(const KernelRecord &record) {
  if (next_sequence_ && record.sequence > *next_sequence_) lost_ += record.sequence - *next_sequence_;
  if (!next_sequence_ || record.sequence >= *next_sequence_) next_sequence_ = record.sequence + 1;
  // Records written by programs (facility 1 and up) are read too: only the
  // administrator may write to the log, and that is how a test replays a real
  // machine's lines.
  const auto match = classify_kernel_line(record.message);
  if (!match) return;
  if (match->role == LineMatch::Role::detail) {
    // Completes the latest event of its kind (and of its firmware record, when
    // numbered).
    for (auto it = batch_.rbegin(); it != batch_.rend(); ++it) {
      const bool belongs = match->record ? it->record == match->record : it->event.kind == match->kind;
      if (!belongs) continue;
      auto &component = it->event.component;
      const auto &more = match->component;
      if (!component.processor) component.processor = more.processor;
      if (!component.apic_id) component.apic_id = more.apic_id;
      if (!component.bank) component.bank = more.bank;
      if (component.memory_controller.empty()) component.memory_controller = more.memory_controller;
      if (component.memory_module.empty()) component.memory_module = more.memory_module;
      if (component.pci_address.empty()) component.pci_address = more.pci_address;
      if (component.disk.empty()) component.disk = more.disk;
      // A firmware record's section says what failed ("section_type: memory
      // error").
      if (match->record && match->kind != ErrorKind::processor) it->event.kind = match->kind;
      if (match->severity_known && severity_rank(match->severity) > severity_rank(it->event.severity))
        it->event.severity = match->severity;
      if (it->event.line.size() < 4096) {
        it->event.line += '\n';
        it->event.line += record.message;
      }
      return;
    }
    return;  // a detail whose event was read before this batch
  }
  Pending pending;
  pending.event.source = "kernel_log";
  pending.event.kind = match->kind;
  pending.event.severity = match->severity;
  pending.event.component = match->component;
  pending.event.count = match->count;
  pending.event.boot_us = record.boot_us;
  pending.event.line = record.message;
  pending.role = match->role;
  pending.record = match->record;
  batch_.push_back(std::move(pending));
}

std::vector<HardwareEvent> KernelLogEvents::take() {
  std::vector<HardwareEvent> events;
  for (const auto &each : batch_) {
    if (each.role == LineMatch::Role::summary) {
      const bool told = std::any_of(batch_.begin(), batch_.end(), [&](const Pending &other) {
        return other.role == LineMatch::Role::event && other.event.kind == each.event.kind;
      });
      if (told) continue;
    }
    events.push_back(each.event);
  }
  batch_.clear();
  return events;
}

}  // namespace zirtavo::hardware
