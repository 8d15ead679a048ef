// The ATA SMART sectors: READ DATA (revision, then thirty 12-byte attribute
// entries from offset 2, a checksum in the last byte), READ THRESHOLDS (the
// same slots holding id and threshold) and the RETURN STATUS registers.

#include <algorithm>
#include <cstdio>

#include "hardware/smart_health.hpp"

namespace zirtavo::hardware {

namespace {

// Slot i starts at byte 2 + 12 * i, so the thirtieth slot covers bytes 350 to 361 and every slot
// lies inside a full sector. parse_ata_health walks both the data and the threshold sectors with
// these constants.
constexpr std::size_t entry_offset = 2;
constexpr std::size_t entry_size = 12;
constexpr std::size_t entry_count = 30;

// Pairs the layout's label with its decoder, so that the label stored in an attribute cannot
// disagree with how its value was computed. The decoders capture nothing, which lets them convert
// to a plain function pointer.
struct Layout {
  std::string_view name;
  std::uint64_t (*decode)(const std::array<std::uint8_t, 6>&);
};

// Reads the first `count` bytes as a little-endian number, starting from the highest one. With
// count 2, the bytes 10 27 give 0x2710, that is 10000. `count` must not exceed 6, the size of
// `raw`.
std::uint64_t bytes_value(const std::array<std::uint8_t, 6>& raw, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = (value << 8) | raw[i];
  return value;
}

// How each attribute's raw bytes are usually laid out: the sector counts that
// some drives pair with a second count in the upper word keep their low word,
// power-on hours their low three bytes (the fourth is minutes on some drives),
// temperatures their first byte (the others hold the lowest and highest seen);
// every other attribute is a 48-bit count.
Layout layout_of(std::uint8_t id) {
  switch (id) {
    case 0x03:
    case 0x05:
    case 0xC4:
      // Raw bytes 05 00 03 00 00 00 give 5 here, where the 48-bit reading would give 196613.
      return {"raw16", [](const std::array<std::uint8_t, 6>& raw) { return bytes_value(raw, 2); }};
    case 0x09:
      return {"raw24", [](const std::array<std::uint8_t, 6>& raw) { return bytes_value(raw, 3); }};
    case 0xBE:
    case 0xC2:
      return {"temperature", [](const std::array<std::uint8_t, 6>& raw) { return std::uint64_t{raw[0]}; }};
    default:
      return {"raw48", [](const std::array<std::uint8_t, 6>& raw) { return bytes_value(raw, 6); }};
  }
}

std::string hex_id(std::uint8_t id) {
  // Two hexadecimal digits and the terminator need three characters; an id below 0x10 is padded,
  // so 5 becomes "05".
  char text[4];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(id));
  return text;
}

// The wear attributes of solid-state drives, in the order they are trusted:
// each one's normalized value is the share of the rated life that is left.
constexpr std::uint8_t wear_ids[] = {0xE9, 0xE7, 0xB1, 0xCA, 0xA9, 0xAD};

}  // namespace

// The names are labels only: decoding and lookups go by id. They are not unique, since 0x0D and
// 0xC9, 0xAA and 0xE8, and 0xBF and 0xDD share theirs, so a name cannot serve as a key.
std::string_view ata_attribute_name(std::uint8_t id) {
  switch (id) {
    case 0x01:
      return "Raw_Read_Error_Rate";
    case 0x02:
      return "Throughput_Performance";
    case 0x03:
      return "Spin_Up_Time";
    case 0x04:
      return "Start_Stop_Count";
    case 0x05:
      return "Reallocated_Sector_Count";
    case 0x07:
      return "Seek_Error_Rate";
    case 0x08:
      return "Seek_Time_Performance";
    case 0x09:
      return "Power_On_Hours";
    case 0x0A:
      return "Spin_Retry_Count";
    case 0x0B:
      return "Calibration_Retry_Count";
    case 0x0C:
      return "Power_Cycle_Count";
    case 0x0D:
      return "Soft_Read_Error_Rate";
    case 0xA9:
      return "Remaining_Life_Percentage";
    case 0xAA:
      return "Available_Reserved_Space";
    case 0xAB:
      return "Program_Fail_Count";
    case 0xAC:
      return "Erase_Fail_Count";
    case 0xAD:
      return "Wear_Leveling_Count";
    case 0xAE:
      return "Unexpected_Power_Loss_Count";
    case 0xAF:
      return "Program_Fail_Count_Chip";
    case 0xB1:
      return "Wear_Range_Delta";
    case 0xB3:
      return "Used_Reserved_Block_Count";
    case 0xB4:
      return "Unused_Reserved_Block_Count";
    case 0xB5:
      return "Program_Fail_Count_Total";
    case 0xB6:
      return "Erase_Fail_Count_Total";
    case 0xB7:
      return "Runtime_Bad_Block";
    case 0xB8:
      return "End_to_End_Error";
    case 0xBB:
      return "Reported_Uncorrectable_Errors";
    case 0xBC:
      return "Command_Timeout";
    case 0xBD:
      return "High_Fly_Writes";
    case 0xBE:
      return "Airflow_Temperature";
    case 0xBF:
      return "G_Sense_Error_Rate";
    case 0xC0:
      return "Power_Off_Retract_Count";
    case 0xC1:
      return "Load_Cycle_Count";
    case 0xC2:
      return "Temperature";
    case 0xC3:
      return "Hardware_ECC_Recovered";
    case 0xC4:
      return "Reallocation_Event_Count";
    case 0xC5:
      return "Current_Pending_Sector_Count";
    case 0xC6:
      return "Offline_Uncorrectable";
    case 0xC7:
      return "UDMA_CRC_Error_Count";
    case 0xC8:
      return "Multi_Zone_Error_Rate";
    case 0xC9:
      return "Soft_Read_Error_Rate";
    case 0xCA:
      return "Data_Address_Mark_Errors";
    case 0xDC:
      return "Disk_Shift";
    case 0xDD:
      return "G_Sense_Error_Rate";
    case 0xDE:
      return "Loaded_Hours";
    case 0xDF:
      return "Load_Retry_Count";
    case 0xE0:
      return "Load_Friction";
    case 0xE1:
      return "Load_Unload_Cycle_Count";
    case 0xE2:
      return "Load_In_Time";
    case 0xE6:
      return "GMR_Head_Amplitude";
    case 0xE7:
      return "SSD_Life_Left";
    case 0xE8:
      return "Available_Reserved_Space";
    case 0xE9:
      return "Media_Wearout_Indicator";
    case 0xF0:
      return "Head_Flying_Hours";
    case 0xF1:
      return "Total_LBAs_Written";
    case 0xF2:
      return "Total_LBAs_Read";
    case 0xFE:
      return "Free_Fall_Protection";
    default:
      return "Unknown_Attribute";
  }
}

// The last byte is chosen so that all the bytes of the sector add up to 0 modulo 256: if the
// others sum to 0x1234, it must be 0xCC. Bytes beyond one sector are ignored.
bool ata_checksum_ok(std::span<const std::uint8_t> sector) {
  if (sector.size() < ata_sector_size) return false;
  unsigned sum = 0;
  for (std::size_t i = 0; i < ata_sector_size; ++i) sum += sector[i];
  return (sum & 0xFF) == 0;
}

// The drive answers through the two LBA registers: 4F/C2 left as the command set them means
// healthy, F4/2C means a threshold was exceeded. Any other pair, even a half match, gives no
// verdict rather than a failure.
std::optional<bool> self_assessment_passed(AtaStatusRegisters registers) {
  if (registers.lba_mid == 0x4F && registers.lba_high == 0xC2) return true;
  if (registers.lba_mid == 0xF4 && registers.lba_high == 0x2C) return false;
  return std::nullopt;
}

// Word 217 of the IDENTIFY data, at bytes 434 and 435 with the low byte first, holds the rotation
// rate. 1 means a non-rotating medium; bytes 20 1C give 0x1C20, a 7200 rpm disk. Other values, 0
// among them, leave the kind of drive unknown.
std::optional<bool> identify_solid_state(std::span<const std::uint8_t> identify) {
  constexpr std::size_t word = 217;
  if (identify.size() < 2 * word + 2) return std::nullopt;
  const unsigned rate = identify[2 * word] | (identify[2 * word + 1] << 8);
  if (rate == 1) return true;
  if (rate >= 0x0401 && rate <= 0xFFFE) return false;
  return std::nullopt;
}

// Only an unusable data sector makes the whole call fail. The other inputs are optional: bad
// thresholds add a line to `problems`, and an absent or short identify block merely leaves wear
// unread. The summary fields are filled last because they are looked up in the finished attribute
// list.
Result<AtaHealth> parse_ata_health(std::span<const std::uint8_t> data,
                                   std::optional<std::span<const std::uint8_t>> thresholds,
                                   std::optional<AtaStatusRegisters> status,
                                   std::optional<std::span<const std::uint8_t>> identify) {
  // Tested before the checksum, which also rejects a short sector, so that the message names the
  // real cause.
  if (data.size() < ata_sector_size) {
    return fail("donn\u00e9es SMART trop courtes (" + std::to_string(data.size()) + " octets sur 512)");
  }
  if (!ata_checksum_ok(data)) return fail("donn\u00e9es SMART illisibles (somme de contr\u00f4le fausse)");
  AtaHealth health;
  health.data_revision = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  if (status) health.self_assessment_passed = self_assessment_passed(*status);

  // id -> threshold, first entry of each id.
  std::array<std::optional<std::uint8_t>, 256> limit{};
  if (thresholds) {
    if (thresholds->size() < ata_sector_size) {
      health.problems.push_back("seuils SMART trop courts, laiss\u00e9s de c\u00f4t\u00e9");
    } else if (!ata_checksum_ok(*thresholds)) {
      health.problems.push_back(
          "seuils SMART laiss\u00e9s de c\u00f4t\u00e9 "
          "(somme de contr\u00f4le fausse)");
    } else {
      // Set only once size and checksum are accepted; the attribute loop relies on it before
      // assigning any threshold.
      health.thresholds_read = true;
      for (std::size_t i = 0; i < entry_count; ++i) {
        const auto* entry = thresholds->data() + entry_offset + i * entry_size;
        // Id 0 marks an empty slot. Indexing by id instead of slot number matches thresholds to
        // attributes even if the two sectors order them differently.
        if (entry[0] != 0 && !limit[entry[0]]) limit[entry[0]] = entry[1];
      }
    }
  }

  std::array<bool, 256> seen{};
  for (std::size_t i = 0; i < entry_count; ++i) {
    const auto* entry = data.data() + entry_offset + i * entry_size;
    const std::uint8_t id = entry[0];
    // An empty slot is skipped, not taken as the end of the table, so attributes after a gap are
    // still read.
    if (id == 0) continue;
    if (seen[id]) {
      health.problems.push_back("attribut " + hex_id(id) + " r\u00e9p\u00e9t\u00e9, seul le premier est lu");
      continue;
    }
    seen[id] = true;
    AtaAttribute a;
    a.id = id;
    a.name = ata_attribute_name(id);
    // Flags are little-endian: bytes 32 00 give 0x0032, where bit 0 is clear (not pre-failure) and
    // bit 1 is set (updated online).
    a.flags = static_cast<std::uint16_t>(entry[1] | (entry[2] << 8));
    a.prefailure = (a.flags & 1) != 0;
    a.online = (a.flags & 2) != 0;
    a.current = entry[3];
    a.worst = entry[4];
    // Copies bytes 5 to 10 of the entry; the twelfth byte is not used.
    std::copy(entry + 5, entry + 11, a.raw.begin());
    const auto layout = layout_of(id);
    a.raw_layout = layout.name;
    a.raw_value = layout.decode(a.raw);
    // Stays empty for an id the threshold sector does not list, which keeps "no threshold"
    // distinct from a threshold of 0.
    if (health.thresholds_read) a.threshold = limit[id];
    health.attributes.push_back(std::move(a));
  }

  // The pointer refers into `health.attributes`, so it is valid only while nothing more is added;
  // hence its use after the loop.
  const auto find = [&](std::uint8_t id) -> const AtaAttribute* {
    const auto it = std::find_if(health.attributes.begin(), health.attributes.end(),
                                 [id](const AtaAttribute& a) { return a.id == id; });
    return it == health.attributes.end() ? nullptr : &*it;
  };
  // An attribute the drive does not report gives an empty value, not a count of 0.
  const auto raw_of = [&](std::uint8_t id) -> std::optional<std::uint64_t> {
    if (const auto* a = find(id)) return a->raw_value;
    return std::nullopt;
  };
  health.reallocated_sectors = raw_of(0x05);
  health.pending_sectors = raw_of(0xC5);
  health.offline_uncorrectable = raw_of(0xC6);
  health.crc_errors = raw_of(0xC7);
  health.power_on_hours = raw_of(0x09);
  health.power_cycles = raw_of(0x0C);
  // 0xC2 is preferred; 0xBE serves when the first is absent or its byte lies outside 1 to 127. A
  // first byte of 0 in 0xC2 and 34 in 0xBE gives 34 degrees.
  for (const std::uint8_t id : {std::uint8_t{0xC2}, std::uint8_t{0xBE}}) {
    const auto* a = find(id);
    // A first byte of 0 is a drive that keeps no reading there.
    if (a && a->raw[0] != 0 && a->raw[0] < 0x80) {
      health.temperature_celsius = a->raw[0];
      break;
    }
  }
  // An unknown kind of drive counts as not solid-state, because these ids can mean something else
  // on a disk: 0xCA is named above as an error count.
  if (identify && identify_solid_state(*identify).value_or(false)) {
    for (const auto id : wear_ids) {
      const auto* a = find(id);
      if (!a || !a->current_valid()) continue;
      // A normalized value of 97 gives 3 percent used. Some values can exceed 100; the cap turns
      // 200 into 0 instead of -100.
      health.wear_used_percent = 100 - std::min<int>(a->current, 100);
      // Records which attribute the percentage came from, as the first usable one in `wear_ids`
      // ends the search.
      health.wear_attribute = id;
      break;
    }
  }
  return health;
}

}  // namespace zirtavo::hardware
