// The SMBIOS parser: entry points and the structure walk. Every read goes through a bounds
// check against the structure's formatted length and the table's end; nothing is allocated
// from a length the table declares, only for structures that are really there.

#include <algorithm>
#include <array>
#include <cstring>

#include "hardware/hardware.hpp"

namespace zirtavo::hardware {

namespace {

// Turns raw SMBIOS bytes into a typed SmbiosTable. parse_smbios reads the entry point first,
// because the version, length and count found there steer parse_table. That walk wraps each
// structure in a Structure view and gives it to decode, which picks a decoder by type. The
// decoders share one SmbiosTable as output, and its version must be set before the walk because
// the memory device decoder reads it. Only an unusable entry point makes the result fail; trouble
// inside the table is noted in the output, and what was decoded stays.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// The caller must provide four readable bytes. Each is widened before its shift, since a last byte
// of 0x80 or more shifted by 24 would not fit a signed int. Bytes 78 56 34 12 give 0x12345678.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The sum wraps at 256, so bytes F0 and 10 pass. An empty span passes too, which is why callers
// check the length before asking.
bool sums_to_zero(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (const auto b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  return sum == 0;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view text) {
  // The size test comes first so that memcmp never reads past a short input.
  return bytes.size() >= text.size() && std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

// One structure: its formatted part and its string set, both inside the table. The strings are
// found when asked for, so walking a table allocates nothing per structure.
class Structure {
 public:
  // Both arguments are views into the table, which must outlive this object. The formatted part
  // must not be empty, because type() reads its first byte unchecked; parse_table ensures at least
  // four bytes.
  Structure(std::span<const std::uint8_t> formatted, std::string_view strings)
      : formatted_(formatted), strings_(strings) {}

  std::uint8_t type() const { return formatted_[0]; }
  std::size_t length() const { return formatted_.size(); }
  bool has(std::size_t offset, std::size_t size) const { return offset + size <= formatted_.size(); }

  // A field beyond the formatted length reads as nothing. This is how shorter structures from
  // older table versions are handled without version tests in each decoder.
  std::optional<std::uint8_t> byte(std::size_t offset) const {
    if (!has(offset, 1)) return std::nullopt;
    return formatted_[offset];
  }
  std::optional<std::uint16_t> word(std::size_t offset) const {
    if (!has(offset, 2)) return std::nullopt;
    return le16(formatted_.data() + offset);
  }
  std::optional<std::uint32_t> dword(std::size_t offset) const {
    if (!has(offset, 4)) return std::nullopt;
    return le32(formatted_.data() + offset);
  }
  // The string that the byte at `offset` points at: nothing for index 0, an index past the
  // string set, or a field outside the structure.
  std::optional<std::string> text(std::size_t offset) const {
    const auto index = byte(offset);
    if (!index || *index == 0) return std::nullopt;
    const auto found = string_at(*index);
    if (!found) return std::nullopt;
    // shown_text may itself return nothing, so a string of blanks ends up the same as a missing
    // one.
    return shown_text(*found);
  }
  // True only when the field exists, is not 0 and names a string the set does not have. A string
  // that is merely blank does not count as bad.
  bool bad_index(std::size_t offset) const {
    const auto index = byte(offset);
    return index && *index != 0 && !string_at(*index);
  }

 private:
  // The `index`th string (from 1) of the set: NUL-separated, the last one possibly cut by the
  // table's end.
  std::optional<std::string_view> string_at(std::size_t index) const {
    // The index must be at least 1, as 0 would wrap on the decrement; both callers rule it out.
    // For "A", NUL, "B" and index 2, the first pass drops two characters and the second finds no
    // NUL, so substr returns the rest, "B". Having no NUL after the last string is the normal
    // case, because parse_table leaves it out of the view.
    std::string_view rest = strings_;
    while (!rest.empty()) {
      const auto end = rest.find('\0');
      if (--index == 0) return rest.substr(0, end);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    return std::nullopt;
  }

  std::span<const std::uint8_t> formatted_;
  std::string_view strings_;
};

// "<before><type><after>", built by appending (GCC 12 warns falsely on chains of operator+).
std::string about_type(std::string_view before, std::size_t type, std::string_view after) {
  std::string text(before);
  text += std::to_string(type);
  text += after;
  return text;
}

void decode_firmware(const Structure& s, SmbiosTable& out) {
  SmbiosFirmware firmware;
  firmware.vendor = s.text(0x04);
  firmware.version = s.text(0x05);
  firmware.release_date = s.text(0x08);
  // Characteristics extension byte 2: bit 3 UEFI supported, bit 4 virtual machine.
  if (const auto ext2 = s.byte(0x13)) {
    firmware.uefi_supported = (*ext2 & 0x08) != 0;
    firmware.virtual_machine = (*ext2 & 0x10) != 0;
  }
  out.firmware = std::move(firmware);
}

void decode_system(const Structure& s, SmbiosTable& out) {
  SmbiosSystem system;
  system.manufacturer = s.text(0x04);
  system.product = s.text(0x05);
  system.version = s.text(0x06);
  system.serial = s.text(0x07);
  // The SKU and family fields lie near the end of the structure, so a shorter one simply leaves
  // them unset.
  system.sku = s.text(0x19);
  system.family = s.text(0x1A);
  out.system = std::move(system);
}

void decode_board(const Structure& s, SmbiosTable& out) {
  if (out.board) return;  // the first board is the main one
  SmbiosBoard board;
  board.manufacturer = s.text(0x04);
  board.product = s.text(0x05);
  board.version = s.text(0x06);
  board.serial = s.text(0x07);
  out.board = std::move(board);
}

void decode_chassis(const Structure& s, SmbiosTable& out) {
  if (out.chassis) return;
  // The top bit is not part of the type and must be masked off: 0x8A becomes 0x0A, "Notebook",
  // where the raw value would be past the name list. If the first chassis has no name, the field
  // stays empty and a later chassis may fill it.
  if (const auto type = s.byte(0x05)) out.chassis = chassis_name(*type & 0x7F);
}

// Zero in these fields means unknown, so it must not appear as a real speed or voltage.
std::optional<std::uint32_t> nonzero(std::optional<std::uint16_t> value) {
  if (!value || *value == 0) return std::nullopt;
  return *value;
}

void decode_processor(const Structure& s, SmbiosTable& out) {
  SmbiosProcessor cpu;
  cpu.socket = s.text(0x04);
  cpu.manufacturer = s.text(0x07);
  cpu.version = s.text(0x10);
  cpu.max_speed_mhz = nonzero(s.word(0x14));
  cpu.current_speed_mhz = nonzero(s.word(0x16));
  if (const auto status = s.byte(0x18)) cpu.populated = (*status & 0x40) != 0;
  // Counts of one byte (2.5), with the two-byte forms (3.0) standing in for 0xFF.
  const auto count = [&](std::size_t small, std::size_t large) -> std::optional<std::uint32_t> {
    const auto value = s.byte(small);
    if (!value || *value == 0) return std::nullopt;
    // 0xFF says the real count is in the word. With 0x0180 there the result is 384; if the word is
    // missing, 0 or 0xFFFF the count is unknown, not 255.
    if (*value == 0xFF) {
      const auto wide = s.word(large);
      if (wide && *wide != 0 && *wide != 0xFFFF) return *wide;
      return std::nullopt;
    }
    return *value;
  };
  cpu.cores = count(0x23, 0x2A);
  cpu.threads = count(0x25, 0x2E);
  out.processors.push_back(std::move(cpu));
}

void decode_memory_array(const Structure& s, SmbiosTable& out) {
  // Only arrays used as system memory count (use 03h); cache and flash arrays do not.
  const auto use = s.byte(0x05);
  const auto devices = s.word(0x0D);
  if (!use || !devices || *use != 0x03) return;
  // Adds up over several arrays: two with 4 devices each give 8. Without a system memory array the
  // value stays unset instead of becoming 0.
  out.memory_slots = out.memory_slots.value_or(0) + *devices;
}

// The length a memory device needs for the fields its table version defines.
std::size_t memory_device_length(SmbiosVersion v) {
  const auto at_least = [&](int major, int minor) { return v.major > major || (v.major == major && v.minor >= minor); };
  if (at_least(3, 3)) return 0x5C;
  if (at_least(3, 2)) return 0x54;
  if (at_least(2, 8)) return 0x28;
  if (at_least(2, 7)) return 0x22;
  if (at_least(2, 6)) return 0x1C;
  if (at_least(2, 3)) return 0x1B;
  return 0x15;
}

void decode_memory_device(const Structure& s, SmbiosTable& out) {
  // A short structure is reported but still decoded; the bounds checks in Structure leave the
  // fields it lacks unset.
  if (s.length() < memory_device_length(out.version)) {
    out.complete = false;
    out.problems.push_back(about_type("memory device of ", s.length(), " bytes, shorter than its version needs"));
  }
  SmbiosMemoryDevice m;
  m.locator = s.text(0x10);
  m.bank = s.text(0x11);
  // The special values must be tested before the general branch, which would otherwise read 0x7FFF
  // as an ordinary size. If the size field is missing, installed keeps its default of false.
  if (const auto size = s.word(0x0C)) {
    if (*size == 0) {
      m.installed = false;
    } else if (*size == 0xFFFF) {
      m.installed = true;  // present, size unknown
    } else if (*size == 0x7FFF) {
      m.installed = true;
      // The extended size is in MiB, with its top bit masked off. It is widened to 64 bits before
      // the shift: 0x8000 gives 32 GiB, which does not fit 32 bits.
      if (const auto extended = s.dword(0x1C)) m.size_bytes = std::uint64_t{*extended & 0x7FFFFFFFu} << 20;
    } else {
      m.installed = true;
      const std::uint64_t amount = *size & 0x7FFF;
      // The top bit selects the unit, KiB when set and MiB when clear. 0x4000 gives 16384 MiB, and
      // 0x8200 gives 512 KiB.
      m.size_bytes = (*size & 0x8000) != 0 ? amount << 10 : amount << 20;
    }
  }
  if (m.installed) {
    if (const auto form = s.byte(0x0E)) m.form_factor = form_factor_name(*form);
    if (const auto type = s.byte(0x12)) m.type = memory_type_name(*type);
    // Zero means unknown, and 0xFFFF moves the value to a 32-bit field further on. A word of
    // 0x12C0 is returned directly as 4800; 0xFFFF in a structure too short for the wide field
    // gives nothing.
    const auto speed = [&](std::size_t small, std::size_t large) -> std::optional<std::uint32_t> {
      const auto value = s.word(small);
      if (!value || *value == 0) return std::nullopt;
      if (*value == 0xFFFF) {
        const auto wide = s.dword(large);
        if (wide && *wide != 0) return *wide & 0x7FFFFFFFu;
        return std::nullopt;
      }
      return *value;
    };
    m.speed_mts = speed(0x15, 0x54);
    m.configured_speed_mts = speed(0x20, 0x58);
    m.manufacturer = s.text(0x17);
    m.serial = s.text(0x18);
    m.part_number = s.text(0x1A);
    // Only the low four bits hold the rank, and zero there means unknown, so 0x02 gives 2.
    if (const auto attributes = s.byte(0x1B); attributes && (*attributes & 0x0F) != 0) m.rank = *attributes & 0x0F;
    m.configured_voltage_mv = nonzero(s.word(0x26));
  }
  out.memory_devices.push_back(std::move(m));
}

void decode(const Structure& s, SmbiosTable& out) {
  for (const std::size_t offset : {std::size_t{0x04}, std::size_t{0x05}, std::size_t{0x06}, std::size_t{0x07}}) {
    if ((s.type() <= 2) && s.bad_index(offset)) {
      out.problems.push_back(about_type("string index out of range in a structure of type ", s.type(), ""));
      break;
    }
  }
  switch (s.type()) {
    case 0: decode_firmware(s, out); break;
    case 1: decode_system(s, out); break;
    case 2: decode_board(s, out); break;
    case 3: decode_chassis(s, out); break;
    case 4: decode_processor(s, out); break;
    case 16: decode_memory_array(s, out); break;
    case 17: decode_memory_device(s, out); break;
    default: break;  // types this record does not show
  }
}

}  // namespace

Result<EntryPoint> parse_entry_point(std::span<const std::uint8_t> bytes) {
  EntryPoint entry;
  if (starts_with(bytes, "_SM3_")) {
    if (bytes.size() < 0x18) return fail("point d\u2019entr\u00e9e SMBIOS 3 tronqu\u00e9");
    const std::size_t length = bytes[0x06];
    // The length is a byte from the input, so it is checked against the real size before first()
    // uses it. A wrong sum does not reject the entry point; it only clears the flag, which
    // parse_smbios reports later.
    entry.checksum_ok = length >= 0x18 && length <= bytes.size() && sums_to_zero(bytes.first(length));
    entry.version = {bytes[0x07], bytes[0x08], bytes[0x09]};
    entry.is_64_bit = true;
    entry.table_length = le32(bytes.data() + 0x0C);
    // structure_count is left unset on this path, which tells parse_table to treat the length as a
    // maximum.
    return entry;
  }
  std::span<const std::uint8_t> legacy = bytes;
  if (starts_with(bytes, "_SM_")) {
    if (bytes.size() < 0x1F) return fail("point d\u2019entr\u00e9e SMBIOS tronqu\u00e9");
    const std::size_t length = bytes[0x05];
    entry.checksum_ok = length >= 0x1F && length <= bytes.size() && sums_to_zero(bytes.first(length));
    entry.version = {bytes[0x06], bytes[0x07], 0};
    // Some firmware wrote the version in a form of its own: 2.31 and 2.33 for 2.3, 2.51 for 2.6.
    if (entry.version.major == 2 && (entry.version.minor == 0x1F || entry.version.minor == 0x21)) {
      entry.version.minor = 3;
    } else if (entry.version.major == 2 && entry.version.minor == 0x33) {
      entry.version.minor = 6;
    }
    // The "_DMI_" part starts 0x10 bytes in. The minimum of 0x1F checked above leaves exactly the
    // 0x0F bytes that the next test requires.
    legacy = bytes.subspan(0x10);
  }
  if (!starts_with(legacy, "_DMI_") || legacy.size() < 0x0F) {
    return fail("point d\u2019entr\u00e9e SMBIOS inconnu");
  }
  // With both parts present, both sums must hold; a bare "_DMI_" starts from the default of true.
  entry.checksum_ok = entry.checksum_ok && sums_to_zero(legacy.first(0x0F));
  // A bare "_DMI_" has no version bytes of its own, so the version comes from one packed byte,
  // major in the high half: 0x27 gives 2.7.
  if (entry.version.major == 0) {
    entry.version = {static_cast<std::uint8_t>(legacy[0x0E] >> 4), static_cast<std::uint8_t>(legacy[0x0E] & 0x0F), 0};
  }
  entry.table_length = le16(legacy.data() + 0x06);
  entry.structure_count = le16(legacy.data() + 0x0C);
  return entry;
}

SmbiosTable parse_table(std::span<const std::uint8_t> table, SmbiosVersion version,
                        std::optional<std::uint32_t> declared_length, std::optional<std::uint16_t> structure_count) {
  SmbiosTable out;
  out.version = version;
  const auto broken = [&](std::string_view problem) {
    out.complete = false;
    out.problems.emplace_back(problem.begin(), problem.end());
  };  std::size_t end = table.size();
  // Afterwards end is the smaller of the declared and real sizes, and bytes past it are ignored. A
  // declared length above the real size is a problem only when a count came with it, as a 3.x
  // maximum may well exceed the table.
  if (declared_length) {
    if (*declared_length < end) {
      end = *declared_length;
    } else if (*declared_length > end && structure_count) {
      // A 2.x length is exact: a shorter table lost its end.
      broken("table shorter than its entry point says");
    }
  }


  std::size_t position = 0;
  bool ended = false;
  while (!ended) {
    // The count is checked before the position, so reaching it stops the walk normally even when
    // bytes remain.
    if (structure_count && out.structures >= *structure_count) break;
    if (position >= end) break;
    // The check above guarantees position is below end, so this subtraction cannot wrap.
    if (end - position < 4) {
      broken("structure header past the end of the table");
      break;
    }
    const std::uint8_t type = table[position];
    const std::size_t length = table[position + 1];
    // A length under the four header bytes cannot be a structure, and its end would fall inside
    // its own header, so there is no sound place to continue from.
    if (length < 4) {
      broken(about_type("structure of type ", type, " with a length under 4"));
      break;
    }
    if (length > end - position) {
      broken(about_type("structure of type ", type, " longer than the rest of the table"));
      break;
    }
    // The string set: NUL-terminated strings, ended by one more NUL (two NULs when empty).
    const std::size_t first = position + length;
    std::size_t cursor = first;
    std::size_t strings_end = first;
    bool terminated = false;
    if (end - cursor >= 2 && table[cursor] == 0 && table[cursor + 1] == 0) {
      terminated = true;
      cursor += 2;
    } else {
      while (cursor < end) {
        const auto* start = table.data() + cursor;
        // The search is limited to the bytes before end, so an unterminated string cannot lead it
        // outside the table.
        const auto* nul = static_cast<const std::uint8_t*>(std::memchr(start, 0, end - cursor));
        if (nul == nullptr) {
          // The cut string is kept up to the end of the table, and terminated stays false so that
          // the break is reported below.
          strings_end = end;
          break;
        }
        cursor = static_cast<std::size_t>(nul - table.data()) + 1;
        strings_end = cursor - 1;
        // For "AB", NUL, "C", NUL, NUL starting at 100, the second pass finds the NUL at 104 and
        // sees another at 105. strings_end is then 104 and cursor 106, where the next structure
        // begins.
        if (cursor < end && table[cursor] == 0) {
          terminated = true;
          ++cursor;
          break;
        }
      }
    }
    const std::string_view strings(reinterpret_cast<const char*>(table.data()) + first, strings_end - first);
    // Decoding comes before the termination check, so a last structure with cut strings still
    // reaches the output and the count.
    decode(Structure(table.subspan(position, length), strings), out);
    ++out.structures;
    if (!terminated) {
      broken(about_type("strings of a structure of type ", type, " without their end"));
      break;
    }
    // Type 127 is the end-of-table structure. It is counted like the others, and whatever follows
    // it is not read.
    if (type == 127) ended = true;
    position = cursor;
  }
  // A table whose structures all ran out before the end-of-table structure (or, in 2.x,
  // before the count of structures) lost its end.
  const bool counted = structure_count && out.structures >= *structure_count;
  // Testing complete avoids a second report when the walk already stopped on a recorded break.
  if (!ended && !counted && out.complete) broken("table ended without its end-of-table structure");
  return out;
}

Result<SmbiosTable> parse_smbios(std::span<const std::uint8_t> entry_point, std::span<const std::uint8_t> table) {
  auto entry = parse_entry_point(entry_point);
  if (!entry) return fail(entry.error());
  auto parsed = parse_table(table, entry->version, entry->table_length, entry->structure_count);
  if (!entry->checksum_ok) {
    constexpr std::string_view checksum = "entry point checksum is wrong";
    // Placed ahead of the table's own problems. It does not clear complete, since the structures
    // themselves may have been read in full.
    parsed.problems.emplace(parsed.problems.begin(), checksum.begin(), checksum.end());
  }
  return parsed;
}

std::optional<std::string> shown_text(std::string_view bytes) {
  // Must run first: the loop below relies on valid UTF-8 when it takes 0xC2 as the start of a
  // two-byte character.
  std::string text = json::valid_utf8(bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += "\xEF\xBF\xBD";
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      out += "\xEF\xBF\xBD";  // C1 control characters
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  // Only plain spaces are trimmed, after the replacements. For "  ACME " first is 2 and last is 5,
  // so four characters remain.
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  const auto last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}

std::optional<std::string> memory_type_name(std::uint8_t code) {
  // The code is the index, so the order and the empty entries matter; removing one would shift
  // every later name. 0x1A gives "DDR4" and 0x22 gives "DDR5".
  static constexpr std::array<std::string_view, 0x25> names = {
      "",      "Other",  "Unknown", "DRAM",  "EDRAM", "VRAM",   "SRAM",   "RAM",         "ROM",
      "Flash", "EEPROM", "FEPROM",  "EPROM", "CDRAM", "3DRAM",  "SDRAM",  "SGRAM",       "RDRAM",
      "DDR",   "DDR2",   "DDR2 FB-DIMM", "", "",     "",       "DDR3",   "FBD2",        "DDR4",
      "LPDDR", "LPDDR2", "LPDDR3",  "LPDDR4", "Logical non-volatile device", "HBM", "HBM2", "DDR5",
      "LPDDR5", "HBM3"};
  if (code >= names.size() || names[code].empty()) return std::nullopt;
  return std::string(names[code]);
}

std::optional<std::string> form_factor_name(std::uint8_t code) {
  // Indexed by the code in the same way: 0x0D gives "SODIMM", while 0 and anything from 0x12 up
  // give nothing.
  static constexpr std::array<std::string_view, 0x12> names = {
      "",    "Other", "Unknown", "SIMM",        "SIP",  "Chip",   "DIP",    "ZIP",     "Proprietary Card",
      "DIMM", "TSOP", "Row Of Chips", "RIMM", "SODIMM", "SRIMM", "FB-DIMM", "Die", "CAMM"};
  if (code >= names.size() || names[code].empty()) return std::nullopt;
  return std::string(names[code]);
}

// Expects the code without its top bit, as decode_chassis passes it. Index 0 is an empty
// placeholder that keeps "Other" at 1, and the last name, "Stick PC", is at 0x24.
std::optional<std::string> chassis_name(std::uint8_t code) {
  static constexpr std::array<std::string_view, 0x25> names = {
      "",
      "Other",
      "Unknown",
      "Desktop",
      "Low Profile Desktop",
      "Pizza Box",
      "Mini Tower",
      "Tower",
      "Portable",
      "Laptop",
      "Notebook",
      "Hand Held",
      "Docking Station",
      "All In One",
      "Sub Notebook",
      "Space-saving",
      "Lunch Box",
      "Main Server Chassis",
      "Expansion Chassis",
      "Sub Chassis",
      "Bus Expansion Chassis",
      "Peripheral Chassis",
      "RAID Chassis",
      "Rack Mount Chassis",
      "Sealed-case PC",
      "Multi-system",
      "CompactPCI",
      "AdvancedTCA",
      "Blade",
      "Blade Enclosing",
      "Tablet",
      "Convertible",
      "Detachable",
      "IoT Gateway",
      "Embedded PC",
      "Mini PC",
      "Stick PC",
  };
  if (code >= names.size() || names[code].empty()) return std::nullopt;
  return std::string(names[code]);
}

}  // namespace zirtavo::hardware
