// French numbers, units and words of the printable report, and the report's French forms of
// the program's English messages.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/json_text.hpp"
#include "report/html/html_parts.hpp"

namespace zirtavo {

namespace html {

namespace {

// Indexed by month minus one, so a month must be checked to lie in 1 to 12 first, as date_text
// does.
constexpr std::array<std::string_view, 12> month_names = {"janvier", "février", "mars",      "avril",
                                                         "mai",     "juin",    "juillet",   "août",
                                                         "septembre", "octobre", "novembre", "décembre"};

// Pads 0 to 9 with a zero; other values, negative ones included, are written as they are.
std::string two_digits(int value) { return (value >= 0 && value < 10 ? "0" : "") + std::to_string(value); }

// The sign is taken from the whole offset before it is split, so an offset under an hour keeps it:
// -30 gives "UTC−00:30", and -210 gives "UTC−03:30".
std::string offset_text(int minutes) {
  std::string out = minutes < 0 ? "UTC−" : "UTC+";
  const int magnitude = std::abs(minutes);
  return out + two_digits(magnitude / 60) + ":" + two_digits(magnitude % 60);
}

// The text for zero is a whole phrase because "aucun" or "aucune" must agree with the noun's
// gender.
struct UnitWords {
  std::string_view unit;
  std::string_view singular;
  std::string_view plural;
  std::string_view none;
};

constexpr std::array<UnitWords, 6> unit_words = {{
    {"verified_batches", "lot vérifié", "lots vérifiés", "aucun lot vérifié"},
    {"verified_bytes", "octet vérifié", "octets vérifiés", "aucun octet vérifié"},
    {"verified_groups", "groupe vérifié", "groupes vérifiés", "aucun groupe vérifié"},
    {"verified_solutions", "solution vérifiée", "solutions vérifiées", "aucune solution vérifiée"},
    {"verified_frames", "image vérifiée", "images vérifiées", "aucune image vérifiée"},
    {"verified_words", "mot vérifié", "mots vérifiés", "aucun mot vérifié"},
}};

// The pointer leads into a constant table of static lifetime, so callers may keep it. Null means
// an unknown unit, which callers print by its raw name.
const UnitWords* words_of(std::string_view unit) {
  for (const UnitWords& words : unit_words) {
    if (words.unit == unit) return &words;
  }
  return nullptr;
}

}  // namespace

// Rounds to the given decimals, then drops trailing zeros and groups the integer part by threes:
// 1234567.5 with two decimals becomes "1234567.50", then "1 234 567,5". Infinities and NaN become
// a dash.
std::string french_number(double value, int decimals) {
  if (!std::isfinite(value)) return "—";
  // The largest double needs 309 integer digits, which leaves room for a sign, a point and 89
  // decimals. The long fractions three_digits asks for come with tiny values, at most 326 decimals
  // after a single 0. The result's error code is not read, so a larger request needs a larger
  // buffer.
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  std::string_view fraction;
  // Zeros are trimmed from the fraction alone. Without a point the text is all integer, and its
  // final zeros, as in 100, must stay.
  if (const auto point = text.find('.'); point != std::string_view::npos) {
    fraction = text.substr(point + 1);
    text = text.substr(0, point);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  }
  std::string out;
  // The sign is taken off before grouping, since it would be counted as a digit: "-123" would get
  // a separator right after the minus.
  if (!text.empty() && text.front() == '-') {
    text.remove_prefix(1);
    // "-0" after rounding is written as 0.
    if (text != "0" || !fraction.empty()) out += "−";
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A separator goes in wherever a multiple of three digits remains: in 1234567, before the 2
    // (six left) and the 5 (three left).
    if (i != 0 && (text.size() - i) % 3 == 0) out += thin;
    out += text[i];
  }
  if (!fraction.empty()) {
    out += ',';
    out += fraction;
  }
  return out;
}

// Works on the integer's own digits rather than through french_number, because a double cannot
// hold every integer above 2^53 exactly.
std::string whole_number(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += thin;
    out += digits[i];
  }
  return out;
}

std::string size_text(double bytes) {
  static constexpr std::array<std::string_view, 6> units = {"o", "Kio", "Mio", "Gio", "Tio", "Pio"};
  std::size_t unit = 0;
  // The second condition stops at the last unit, so larger sizes stay in Pio with a growing
  // number. 1536 is divided once and gives "1,5 Kio".
  while (bytes >= 1024 && unit + 1 < units.size()) {
    bytes /= 1024;
    ++unit;
  }
  return french_number(bytes, 1) + std::string(thin) + std::string(units[unit]);
}

// Converts to double before multiplying, so a large count cannot wrap around as a 64-bit integer
// would. 2048 gives "2 Gio".
std::string mib_text(std::uint64_t mib) { return size_text(static_cast<double>(mib) * 1048576.0); }

std::string duration_text(std::uint64_t milliseconds) {
  const std::string space(thin);
  // Tenths are shown only below one minute, and rounded: 59960 ms reads "60 s".
  if (milliseconds < 60000) return french_number(static_cast<double>(milliseconds) / 1000.0, 1) + space + "s";
  // From one minute on, partial seconds are cut, not rounded: 61999 ms gives "1 min 01 s". From
  // one hour on the seconds go too: 3725000 ms gives "1 h 02 min".
  const std::uint64_t whole = milliseconds / 1000;
  if (whole < 3600) return std::to_string(whole / 60) + space + "min " + two_digits(static_cast<int>(whole % 60)) + space + "s";
  return std::to_string(whole / 3600) + space + "h " + two_digits(static_cast<int>(whole / 60 % 60)) + space + "min";
}

std::string celsius_text(double celsius) { return french_number(celsius, 1) + std::string(thin) + "°C"; }

std::string counted(double count, int decimals, std::string_view singular, std::string_view plural) {
  // The rounded number decides, as it is read: "1,9 lot" but "2 lots".
  const double shown = std::round(count * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
  // Singular covers everything that reads below 2 in size, zero included. With one decimal, 1.94
  // is shown as 1,9 and stays singular, while 1.96 is shown as 2 and takes the plural.
  return french_number(count, decimals) + std::string(word_space) + std::string(std::abs(shown) < 2 ? singular : plural);
}

std::string hex_text(std::uint64_t value, unsigned bits) {
  static constexpr std::string_view digits = "0123456789abcdef";
  // One digit for every four bits, at least one and at most sixteen: 32 bits give eight digits.
  // The fixed width pads with zeros, so two values of the same size line up. Bits of the value
  // above that width are not shown, so the width given must cover the value.
  const unsigned width = std::max(1u, std::min(64u, bits) / 4);
  std::string out = "0x";
  // The test comes before the decrement, so i runs from width - 1 down to 0 without an unsigned
  // wrap, and the shift never exceeds 60.
  for (unsigned i = width; i-- > 0;) out += digits[(value >> (4 * i)) & 15];
  return out;
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::cpu: return "Processeur";
    case Kind::cpu_ram: return "Processeur et mémoire vive";
    case Kind::linpack: return "Calcul LINPACK";
    case Kind::memory: return "Mémoire vive";
    case Kind::vram: return "Mémoire graphique";
    case Kind::storage: return "Stockage";
    case Kind::power: return "Alimentation (processeur et rendu 3D)";
  }
  return "Test";
}

std::string work_text(std::string_view work_unit, std::uint64_t verified) {
  const UnitWords* words = words_of(work_unit);
  // Checked before zero, because an unknown unit has no phrase for nothing done: it shows "0" and
  // the unit's raw name.
  if (words == nullptr) return whole_number(verified) + std::string(word_space) + std::string(work_unit);
  if (verified == 0) return std::string(words->none);
  std::string out = counted(static_cast<double>(verified), 0, words->singular, words->plural);
  // Below 1024 the size would only repeat the byte count. 1536 gives "1 536 octets vérifiés (1,5
  // Kio)".
  if (work_unit == "verified_bytes" && verified >= 1024) out += " (" + size_text(static_cast<double>(verified)) + ")";
  return out;
}

// Keeps three significant digits. 0.01234 has magnitude -2, so it gets four decimals and reads
// "0,0123". 12345 has magnitude 4, so it is rounded to the nearest 100 and reads "12 300". Zero
// leaves early because its logarithm is not finite.
std::string three_digits(double value) {
  if (!std::isfinite(value) || value == 0) return french_number(value, 0);
  const int magnitude = static_cast<int>(std::floor(std::log10(std::abs(value))));
  const int decimals = std::max(0, 2 - magnitude);
  const double unit = std::pow(10.0, magnitude - 2);
  const double rounded = decimals > 0 ? value : std::round(value / unit) * unit;
  return french_number(rounded, decimals);
}

std::string rate_text(std::string_view work_unit, double per_second) {
  // Bytes are scaled to a binary unit and need no noun. Scaling comes before rounding, so the
  // three digits apply to the number shown: 1536 per second gives "1,5 Kio/s".
  if (work_unit == "verified_bytes") {
    static constexpr std::array<std::string_view, 6> units = {"o", "Kio", "Mio", "Gio", "Tio", "Pio"};
    std::size_t unit = 0;
    double scaled = per_second;
    while (scaled >= 1024 && unit + 1 < units.size()) {
      scaled /= 1024;
      ++unit;
    }
    return three_digits(scaled) + std::string(thin) + std::string(units[unit]) + "/s";
  }
  const std::string shown = three_digits(per_second);
  const UnitWords* words = words_of(work_unit);
  if (words == nullptr) return shown + std::string(word_space) + std::string(work_unit) + " par seconde";
  // The rounded number decides the noun's number, as in `counted`.
  const bool plural = std::abs(per_second) >= 1.995;
  return shown + std::string(word_space) + std::string(plural ? words->plural : words->singular) + " par seconde";
}

std::string clock_text(const platform::LocalTime& time) {
  return two_digits(time.hour) + ":" + two_digits(time.minute) + ":" + two_digits(time.second) + " (" +
         offset_text(time.utc_offset_minutes) + ")";
}

std::string date_text(const std::optional<platform::LocalTime>& time) {
  // The month is checked because it indexes the name table below. The other fields are printed as
  // they come.
  if (!time || time->month < 1 || time->month > 12) return "date inconnue";
  return "le " + std::to_string(time->day) + " " + std::string(month_names[static_cast<std::size_t>(time->month - 1)]) +
         " " + std::to_string(time->year) + " à " + clock_text(*time);
}

Page& Page::text(std::string_view text) {
  // Invalid text is repaired and passed through once more. This ends only because the repaired
  // text passes the same check. The explicit this is needed, as the parameter hides the method's
  // name.
  if (!json::is_valid_utf8(text)) return this->text(json::valid_utf8(text));
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view reference;
    // Comparing single bytes is enough: in valid UTF-8 the bytes of a multi-byte character are all
    // 0x80 or above and never equal one of these. Both quote marks are replaced so that the text
    // also fits inside a quoted attribute.
    switch (text[i]) {
      case '&': reference = "&amp;"; break;
      case '<': reference = "&lt;"; break;
      case '>': reference = "&gt;"; break;
      case '"': reference = "&quot;"; break;
      case '\'': reference = "&#39;"; break;
      default: continue;
    }
    // Copies the untouched run before the special character in one go, then moves the start past
    // it. For "a<b" this adds "a" and "&lt;", and the append after the loop adds "b".
    out_.append(text.substr(plain, i - plain));
    out_ += reference;
    plain = i + 1;
  }
  out_.append(text.substr(plain));
  return *this;
}

// Unlike french_number, this writes a point, one fixed decimal and no grouping: 12 gives "12.0".
// The value must be finite and fit the 64-byte buffer, as the error code is not read.
Page& Page::number(double value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  out_.append(buffer, written.ptr);
  return *this;
}

// Writes one term and description pair, both escaped by text(). The caller must have opened the
// surrounding list.
void Page::fact(std::string_view term, std::string_view description) {
  raw("<dt>").text(term).raw("</dt><dd>").text(description).raw("</dd>\n");
}

}  // namespace html

namespace {

// How a known message is put into French: its fixed beginning and end, and what lies between
// (nothing, a whole number to group, a decimal number, or a text shown as it is).
enum class Middle : std::uint8_t { none, whole, decimal, text };

struct KnownMessage {
  std::string_view english_start;
  std::string_view english_end;
  Middle middle;
  std::string_view french_start;
  std::string_view french_end;
};

// Searched from the top, and the first entry that fits wins, so a specific message must stand
// before a general one with the same beginning. The English parts must match the messages byte for
// byte: rewording a message elsewhere leaves it untranslated.
constexpr std::array<KnownMessage, 27> known_messages = {{
    // Workloads.
    {"CPU verification failed in worker ", "", Middle::whole,
     "Résultat de calcul faux détecté par le fil de calcul n°\u202F", ""},
    {"RAM mismatch at buffer byte ", "", Middle::whole, "Valeur incorrecte relue à l’octet ", " du tampon de test"},
    {"storage mismatch in block ", "", Middle::whole, "Donnée incorrecte relue dans le bloc ",
     " (de 1\u202FMio) du fichier de test"},
    {"failed to fill whole buffer", "", Middle::none, "Le fichier de test n’a pas pu être relu en entier", ""},
    {"The test file would use more than half of the available disk space", "", Middle::none,
     "Le fichier de test occuperait plus de la moitié de l’espace libre du volume", ""},
    {"Could not create test file in ", "", Middle::text, "Impossible de créer le fichier de test dans ", ""},
    {"Storage test: ", "", Middle::text, "Test de stockage : ", ""},
    {"RAM demand exceeds the current budget (", " MiB)", Middle::whole,
     "La mémoire demandée dépasse la mémoire disponible pour le test (", "\u202FMio)"},
    {"memory allocation failed because the computed capacity exceeded the collection's maximum", "", Middle::none,
     "La mémoire de test n’a pas pu être réservée : la taille dépasse le maximum possible", ""},
    {"memory allocation failed because the memory allocator returned an error", "", Middle::none,
     "La mémoire de test n’a pas pu être réservée : le système l’a refusée", ""},
    {"CPU worker panicked", "", Middle::none, "Un fil de calcul du processeur s’est arrêté anormalement", ""},
    {"Unknown test kind", "", Middle::none, "Type de test inconnu", ""},
    // The driver.
    {"CPU temperature reached ", " \u00B0C", Middle::decimal, "Température CPU de ", "\u202F°C atteinte"},
    {"CPU temperature sensor stopped reporting", "", Middle::none, "Le capteur de température CPU a cessé de répondre",
     ""},
    {"No identifiable CPU temperature sensor is available", "", Middle::none,
     "Aucun capteur de température CPU identifiable n’est disponible", ""},
    {"Monitoring stopped: ", "", Middle::text, "La surveillance s’est arrêtée : ", ""},
    {"Workload thread panicked", "", Middle::none, "La charge de test s’est arrêtée anormalement", ""},
    {"Duration ended before a full verification pass", "", Middle::none,
     "La durée a pris fin avant un passage complet de vérification", ""},
    // The graphics processor.
    {"The requested Wait timed out before the submission was completed.", "", Middle::none,
     "Le GPU n’a pas terminé le travail soumis dans le délai imparti", ""},
    {"Error occurred when trying to async map a buffer", "", Middle::none,
     "Erreur en lisant un tampon de la mémoire graphique", ""},
    {"The adapter has no queue for both graphics and compute work", "", Middle::none,
     "L’adaptateur graphique n’a pas de file de travail pour le rendu et le calcul", ""},
    {"Erreur de mémoire graphique à l’octet ", ".", Middle::whole, "Erreur de mémoire graphique à l’octet ", "."},
    // A test's configuration.
    {"Test duration must be between 1 and 86400 seconds", "", Middle::none,
     "La durée d’un test doit être comprise entre 1 et 86\u202F400 secondes", ""},
    {"CPU threads must be between 1 and ", "", Middle::whole, "Le nombre de fils de calcul doit être compris entre 1 et ",
     ""},
    {"Memory and storage sizes must be between 1 and 1048576 MiB", "", Middle::none,
     "Les tailles de mémoire et de stockage doivent être comprises entre 1 et 1\u202F048\u202F576\u202FMio", ""},
    {"The directory option applies to storage only", "", Middle::none,
     "Le choix du dossier ne s’applique qu’au test de stockage", ""},
    {"The CPU temperature limit must be between 20 and 110 \u00B0C", "", Middle::none,
     "La limite de température CPU doit être comprise entre 20 et 110\u202F°C", ""},
}};

bool all_digits(std::string_view text) {
  // Nineteen digits always fit in 64 unsigned bits, so the conversion in translated cannot
  // overflow. Longer runs, signs and empty text are refused.
  if (text.empty() || text.size() > 19) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> translated(const KnownMessage& known, std::string_view message) {
  // The length check keeps the beginning and end from overlapping in a short message, which would
  // make the length of the middle computed below wrap around.
  if (!message.starts_with(known.english_start) || !message.ends_with(known.english_end) ||
      message.size() < known.english_start.size() + known.english_end.size()) {
    return std::nullopt;
  }
  const std::string_view middle = message.substr(
      known.english_start.size(), message.size() - known.english_start.size() - known.english_end.size());
  std::string shown;
  switch (known.middle) {
    case Middle::none:
      // The whole message must match here: with anything after the fixed text the entry is
      // refused, rather than dropping those words.
      if (!middle.empty()) return std::nullopt;
      break;
    case Middle::whole: {
      if (!all_digits(middle)) return std::nullopt;
      std::uint64_t value = 0;
      std::from_chars(middle.data(), middle.data() + middle.size(), value);
      shown = html::whole_number(value);
      break;
    }
    case Middle::decimal: {
      double value = 0;
      const auto parsed = std::from_chars(middle.data(), middle.data() + middle.size(), value);
      // The number must fill the middle completely. If anything follows it, the entry does not
      // apply and the search goes on.
      if (parsed.ec != std::errc{} || parsed.ptr != middle.data() + middle.size()) return std::nullopt;
      const auto point = middle.find('.');
      // Counts the decimals as written, so the number is not rounded further: "95.25" has two and
      // gives "95,25". "95.0" has one, comes back from french_number as "95", and gets its ",0"
      // again below.
      const int decimals = point == std::string_view::npos ? 0 : static_cast<int>(middle.size() - point - 1);
      shown = html::french_number(value, decimals);
      // Keep the written decimals ("95,0"), which french_number would drop.
      if (decimals > 0 && shown.find(',') == std::string::npos) shown += "," + std::string(static_cast<std::size_t>(decimals), '0');
      break;
    }
    case Middle::text: shown = std::string(middle); break;
  }
  return std::string(known.french_start) + shown + std::string(known.french_end);
}

}  // namespace

// A message that no entry fits is returned unchanged, so the reader still sees it in its own
// words.
std::string french_message(std::string_view message) {
  for (const KnownMessage& known : known_messages) {
    if (auto french = translated(known, message)) return std::move(*french);
  }
  return std::string(message);
}

}  // namespace zirtavo
