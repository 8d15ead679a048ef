// The Windows System log's events as EvtRender(EvtRenderEventXml) writes them,
// read by a small strict XML reader (elements, attributes, character and entity
// references, comments; nothing else is in such a document), and the hardware
// errors among them.

#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.hpp"
#include "hardware/error_records.hpp"

namespace zirtavo::hardware {
namespace {

// Turns one rendered event into a WindowsEvent, then decides whether it reports a hardware error.
// parse_event_xml checks size and encoding, has Reader build a tree of Element values, and copies
// the System fields and the data items out of it. classify_windows_event works on that result
// alone: provider and event number choose kind and severity, and the data items name the affected
// part. Reader's methods share one cursor, at_, and each continues where the last one stopped, so
// their call order is the grammar. Malformed input comes back as an error, an event outside the
// known lists as an empty optional.
constexpr std::size_t max_document = 1 << 20;
// Bounds the recursion of Reader::element so that nested input cannot exhaust the stack. The root
// has depth 0 and only a greater depth is refused, so 33 levels are read and the 34th fails.
constexpr int max_depth = 32;

// Owns copies of its strings, so a tree stays valid after the Reader and the XML text are gone. A
// vector of the type still being defined is allowed since C++17.
struct Element {
  std::string name;  // without its namespace prefix
  std::vector<std::pair<std::string, std::string>> attributes;
  // Character data directly inside this element, joined around children and comments: "a<b/>c"
  // gives "ac". Blanks are kept; number() strips the outer ones later.
  std::string text;
  std::vector<Element> children;

  // The first match in document order wins. The pointer leads into `children` and holds only while
  // this element lives unchanged.
  const Element *child(std::string_view wanted) const {
    for (const auto &each : children)
      if (each.name == wanted) return &each;
    return nullptr;
  }
  // A missing attribute and an empty one both give an empty string.
  std::string attribute(std::string_view wanted) const {
    for (const auto &[key, value] : attributes)
      if (key == wanted) return value;
    return {};
  }
};

// Expects a code point up to 0x10FFFF that is not a surrogate; characters() checks this before
// calling.
void append_utf8(std::string &out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // The lead byte carries the high bits and each following byte six more: 0xE9 becomes C3 (0xC0
    // | 3) and A9 (0x80 | 0x29).
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

class Reader {
 public:
  // Keeps a view, not a copy: the text must outlive the Reader.
  explicit Reader(std::string_view text) : text_(text) {}

  Result<Element> document() {
    skip_space();
    if (starts("<?xml")) {
      const auto end = text_.find("?>", at_);
      if (end == std::string_view::npos) return error("declaration without its end");
      at_ = end + 2;
    }
    skip_misc();
    auto root = element(0);
    if (!root) return root;
    skip_misc();
    // Exactly one root element is accepted, so two events joined in one string are an error.
    if (at_ != text_.size()) return error("text after the document's element");
    return root;
  }

 private:
  // The position is where the cursor stands now, which can lie past the cause: a bad character
  // reference is reported from after its ';'.
  tl::unexpected<Message> error(std::string_view what) const {
    return fail("event XML at byte " + std::to_string(at_) + ": " + std::string(what));
  }
  // at_ never passes the end of the text, so substr does not throw; near the end it returns a
  // shorter piece and the comparison is false.
  bool starts(std::string_view part) const { return text_.substr(at_, part.size()) == part; }
  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }
  // Space and comments between elements.
  bool skip_misc() {
    for (;;) {
      skip_space();
      if (!starts("<!--")) return true;
      const auto end = text_.find("-->", at_ + 4);
      if (end == std::string_view::npos) return false;
      at_ = end + 3;
    }
  }
  // Bytes from 0x80 up belong to multi-byte UTF-8 characters and are accepted unexamined. The cast
  // matters because plain char may be signed.
  static bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
  }
  // Returns an empty string without moving when no name starts here; callers test for that.
  std::string name() {
    const auto start = at_;
    while (at_ < text_.size() && name_char(text_[at_])) ++at_;
    auto found = text_.substr(start, at_ - start);
    // Drops the namespace prefix, so "xmlns:xsi" is returned as "xsi" and lookups use the bare
    // name.
    const auto colon = found.rfind(':');
    if (colon != std::string_view::npos) found.remove_prefix(colon + 1);
    return std::string(found);
  }
  // Text up to `stop` with its references decoded.
  Result<std::string> characters(char stop) {
    std::string out;
    while (at_ < text_.size() && text_[at_] != stop) {
      if (text_[at_] == '<' && stop == '"') return error("'<' in an attribute");
      if (text_[at_] == '<' && stop == '\'') return error("'<' in an attribute");
      if (text_[at_] != '&') {
        out += text_[at_++];
        continue;
      }
      const auto end = text_.find(';', at_);
      // The longest valid numeric form without leading zeros, "&#1114111;", has its ';' 9 bytes
      // after the '&'. The limit of 12 keeps a stray '&' from pairing with a distant ';'.
      if (end == std::string_view::npos || end - at_ > 12) return error("reference without its ';'");
      const auto reference = text_.substr(at_ + 1, end - at_ - 1);
      at_ = end + 1;
      if (reference == "amp")
        out += '&';
      else if (reference == "lt")
        out += '<';
      else if (reference == "gt")
        out += '>';
      else if (reference == "quot")
        out += '"';
      else if (reference == "apos")
        out += '\'';
      else if (reference.size() > 1 && reference[0] == '#') {
        // "&#x41;" is read in base 16 and "&#65;" in base 10; both give 'A'.
        const bool hex = reference[1] == 'x';
        const auto digits = reference.substr(hex ? 2 : 1);
        std::uint32_t code = 0;
        const auto [stop_at, failed] =
            std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        // The number must use up the digits completely. Zero, surrogates and values past 0x10FFFF
        // are refused because they are not XML characters.
        if (failed != std::errc() || stop_at != digits.data() + digits.size() || digits.empty() || code == 0 ||
            code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
          return error("bad character reference");
        append_utf8(out, code);
      } else {
        return error("unknown entity");
      }
    }
    return out;
  }

  // Reads from '<' through the matching end tag and leaves the cursor just behind it. Children are
  // read by recursion, and an error inside one is passed up unchanged, ending the whole parse.
  Result<Element> element(int depth) {
    if (depth > max_depth) return error("elements nested too deep");
    if (!starts("<")) return error("an element was expected");
    ++at_;
    Element result;
    result.name = name();
    if (result.name.empty()) return error("element without a name");
    for (;;) {
      skip_space();
      if (at_ >= text_.size()) return error("element without its end");
      if (starts("/>")) {
        at_ += 2;
        return result;
      }
      if (text_[at_] == '>') {
        ++at_;
        break;
      }
      auto key = name();
      if (key.empty()) return error("bad attribute");
      skip_space();
      if (!starts("=")) return error("attribute without '='");
      ++at_;
      skip_space();
      if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) return error("attribute without quotes");
      // Remembering which quote opened the value lets the other kind appear inside it.
      const char quote = text_[at_++];
      auto value = characters(quote);
      if (!value) return tl::unexpected(value.error());
      // characters() also returns when the text runs out, so this separates a closed value from a
      // truncated one.
      if (at_ >= text_.size()) return error("attribute without its closing quote");
      ++at_;
      result.attributes.emplace_back(std::move(key), std::move(*value));
    }
    // Content: text, child elements, comments, up to the end tag.
    for (;;) {
      if (at_ >= text_.size()) return error("element without its end tag");
      // The longer openings are tested before the plain '<' below; otherwise an end tag, comment
      // or CDATA block would be taken for a child element.
      if (starts("</")) {
        at_ += 2;
        const auto closing = name();
        skip_space();
        if (closing != result.name || !starts(">")) return error("end tag does not match");
        ++at_;
        return result;
      }
      if (starts("<!--")) {
        const auto end = text_.find("-->", at_ + 4);
        if (end == std::string_view::npos) return error("comment without its end");
        at_ = end + 3;
        continue;
      }
      if (starts("<![CDATA[")) {
        const auto end = text_.find("]]>", at_ + 9);
        if (end == std::string_view::npos) return error("CDATA without its end");
        // CDATA is copied raw, so "&amp;" inside it stays five characters.
        result.text += text_.substr(at_ + 9, end - at_ - 9);
        at_ = end + 3;
        continue;
      }
      if (starts("<")) {
        auto child = element(depth + 1);
        if (!child) return child;
        result.children.push_back(std::move(*child));
        continue;
      }
      // The current byte is not '<' here, so this call consumes something or fails, and the loop
      // cannot stall.
      auto text = characters('<');
      if (!text) return tl::unexpected(text.error());
      result.text += *text;
    }
  }

  std::string_view text_;
  // Byte offset of the next unread character; it only moves forward.
  std::size_t at_ = 0;
};

// Accepts decimal or 0x-prefixed hexadecimal with spaces and newlines around it: " 0x1F " gives
// 31. Empty text, a sign, trailing characters or a value beyond 64 bits give nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  int base = 10;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    // from_chars does not accept the prefix itself, even in base 16.
    text.remove_prefix(2);
    base = 16;
  }
  std::uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Days since 1 January 1970 in the Gregorian calendar, negative before it. Month and day must
// already be in range.
std::optional<std::int64_t> days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day within the March-based year: March 1 gives 0, February 1 gives (153 * 11 + 2) / 5 = 337.
  // For m > 2 the -3 turns unsigned and wraps, yet the sum comes out right.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1 January 1970: era 4, doe 135080, so 584388 + 135080
  // - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

const std::string *data_named(const WindowsEvent &event, std::string_view name) {
  for (const auto &[key, value] : event.data)
    if (key == name) return &value;
  return nullptr;
}

// A missing item, text that is no number and a value over 32 bits all give nullopt, so no value is
// silently cut.
std::optional<std::uint32_t> data_number(const WindowsEvent &event, std::string_view name) {
  const auto *text = data_named(event, name);
  if (!text) return std::nullopt;
  const auto value = number(*text);
  if (!value || *value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Fills from the right and pads with zeros; digits beyond `width` are dropped, so callers limit
// the value first.
std::string hex_digits(std::uint32_t value, int width) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = digits[value & 15];
  return out;
}

// "0000:03:00.0" from the event's bus, device and function numbers.
std::string pci_address(const WindowsEvent &event) {
  // The "Primary" names are tried first; the short names serve only if one of the first three
  // numbers is missing or out of range.
  for (const auto &names : {std::array<const char *, 4>{"PrimaryBusNumber", "PrimaryDeviceNumber",
                                                        "PrimaryFunctionNumber", "PrimarySegmentNumber"},
                            std::array<const char *, 4>{"Bus", "Device", "Function", "Segment"}}) {
    const auto bus = data_number(event, names[0]);
    const auto device = data_number(event, names[1]);
    const auto function = data_number(event, names[2]);
    // Bus has 8 bits, device 5 and function 3. Bus 26, device 5, function 0 gives "0000:1a:05.0".
    if (!bus || !device || !function || *bus > 0xFF || *device > 0x1F || *function > 7) continue;
    const auto segment = data_number(event, names[3]).value_or(0);
    return hex_digits(segment & 0xFFFF, 4) + ":" + hex_digits(*bus, 2) + ":" + hex_digits(*device, 2) + "." +
           hex_digits(*function, 1);
  }
  return {};
}

// Goes by position, not by key, so unnamed data items work too.
std::string first_data(const WindowsEvent &event) {
  for (const auto &[key, value] : event.data)
    if (!value.empty()) return value;
  return {};
}

// "WHEA-Logger 19: ErrorSource=1 ApicId=2 MCABank=5 ..." — the event as one
// line.
std::string event_line(const WindowsEvent &event) {
  std::string line = event.provider + " " + std::to_string(event.id) + ":";
  std::size_t shown = 0;
  for (const auto &[key, value] : event.data) {
    if (key == "RawData" || key == "Length" || value.size() > 200) continue;
    // Skipped items are not counted; the line holds at most 12.
    if (++shown > 12) break;
    line += ' ';
    if (!key.empty()) line += key + "=";
    line += value;
  }
  return json::one_line(line);
}

}  // namespace

std::optional<std::int64_t> parse_system_time(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction]Z
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const auto field = [&](std::size_t at, std::size_t length) { return number(text.substr(at, length)); };
  const auto year = field(0, 4), month = field(5, 2), day = field(8, 2), hour = field(11, 2), minute = field(14, 2),
             second = field(17, 2);
  // Second 60 is let through for leap seconds and yields the same instant as second 0 of the next
  // minute.
  if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 || *day < 1 || *day > 31 ||
      *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  std::size_t at = 19;
  std::int64_t millis = 0;
  if (text[at] == '.') {
    ++at;
    int digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits after the third are read but dropped: ".1234567" gives 123 ms.
      if (digits < 3) millis = millis * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    // Scales short fractions: ".5" was read as 5 and becomes 500.
    for (; digits < 3; ++digits) millis *= 10;
  }
  // The length test comes first, so text[at] is not read when the string ends without its 'Z'.
  if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
  const auto days =
      days_from_civil(static_cast<std::int64_t>(*year), static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  return ((*days * 24 + static_cast<std::int64_t>(*hour)) * 60 + static_cast<std::int64_t>(*minute)) * 60000 +
         static_cast<std::int64_t>(*second) * 1000 + millis;
}

// Root, System and a 16-bit event number are required. Other fields may be missing and then keep a
// default or stay unset.
Result<WindowsEvent> parse_event_xml(std::string_view xml) {
  if (xml.size() > max_document) return fail("event XML larger than 1 MiB");
  if (!json::is_valid_utf8(xml)) return fail("event XML that is not UTF-8");
  // The Reader is a temporary; the tree survives it because elements own their strings.
  auto root = Reader(xml).document();
  if (!root) return tl::unexpected(root.error());
  if (root->name != "Event") return fail("event XML whose element is not Event");
  const auto *system = root->child("System");
  if (!system) return fail("event XML without its System part");
  WindowsEvent event;
  if (const auto *provider = system->child("Provider")) event.provider = provider->attribute("Name");
  const auto *id = system->child("EventID");
  const auto id_value = id ? number(id->text) : std::nullopt;
  if (!id_value || *id_value > 0xFFFF) return fail("event XML without an event number");
  event.id = static_cast<std::uint32_t>(*id_value);
  if (const auto *level = system->child("Level"))
    event.level = static_cast<std::uint32_t>(number(level->text).value_or(0) & 0xFF);
  if (const auto *record = system->child("EventRecordID")) event.record = number(record->text).value_or(0);
  if (const auto *created = system->child("TimeCreated"))
    event.unix_ms = parse_system_time(created->attribute("SystemTime"));
  if (const auto *data = root->child("EventData")) {
    // Order and duplicates are kept. A Data element without a Name gets an empty key, and
    // event_line then prints the value alone.
    for (const auto &each : data->children)
      if (each.name == "Data") event.data.emplace_back(each.attribute("Name"), each.text);
  }
  return event;
}

// Provider names are compared exactly, including case. The event number is read only together with
// the provider, since providers number their events independently.
std::optional<HardwareEvent> classify_windows_event(const WindowsEvent &event) {
  HardwareEvent found;
  found.source = "event_log";
  found.unix_ms = event.unix_ms;
  found.line = event_line(event);
  const auto &provider = event.provider;
  if (provider == "Microsoft-Windows-WHEA-Logger") {
    switch (event.id) {
      case 19:
        found.kind = ErrorKind::processor, found.severity = ErrorSeverity::corrected;
        break;
      case 18:
        found.kind = ErrorKind::processor, found.severity = ErrorSeverity::fatal;
        break;
      case 17:
        found.kind = ErrorKind::pcie, found.severity = ErrorSeverity::corrected;
        break;
      case 16:
        found.kind = ErrorKind::pcie, found.severity = ErrorSeverity::fatal;
        break;
      case 47:
        found.kind = ErrorKind::memory, found.severity = ErrorSeverity::corrected;
        break;
      case 46:
        found.kind = ErrorKind::memory, found.severity = ErrorSeverity::fatal;
        break;
      // Processor is provisional for these two numbers; the PCI address decides below.
      case 20:
      case 1:
        found.kind = ErrorKind::processor, found.severity = ErrorSeverity::fatal;
        break;
      default:
        return std::nullopt;
    }
    found.component.apic_id = data_number(event, "ApicId");
    found.component.bank = data_number(event, "MCABank");
    found.component.pci_address = pci_address(event);
    if (found.kind == ErrorKind::memory) {
      const auto module = data_number(event, "Module");
      if (module) found.component.memory_module = "module " + std::to_string(*module);
    }
    // Must follow the pci_address call: an event 20 naming a bus, device and function becomes a
    // PCIe error, one without stays a processor error.
    if ((event.id == 20 || event.id == 1) && !found.component.pci_address.empty()) found.kind = ErrorKind::pcie;
    return found;
  }
  if (provider == "Display" && event.id == 4101) {
    found.kind = ErrorKind::gpu;
    found.severity = ErrorSeverity::uncorrected;
    found.component.gpu = first_data(event);
    return found;
  }
  const bool disk_driver = provider == "disk";
  const bool storage_driver = provider == "stornvme" || provider == "storahci" || provider == "iaStorAC" ||
                              provider == "iaStorAVC" || provider == "nvme";
  if (disk_driver || storage_driver) {
    found.kind = ErrorKind::disk;
    found.component.disk = first_data(event);
    // The same number can count for one group and not the other: 7 is an error from "disk" but is
    // ignored from the storage drivers, while 11 counts for both.
    if (disk_driver && (event.id == 7 || event.id == 11 || event.id == 154))
      found.severity = ErrorSeverity::uncorrected;
    else if (disk_driver && (event.id == 51 || event.id == 153))
      found.severity = ErrorSeverity::warning;
    else if (storage_driver && event.id == 11)
      found.severity = ErrorSeverity::uncorrected;
    else if (storage_driver && (event.id == 129 || event.id == 9))
      found.severity = ErrorSeverity::warning;
    else
      return std::nullopt;
    return found;
  }
  return std::nullopt;
}

}  // namespace zirtavo::hardware
