/*
 * Turns a finished report into one self-contained French HTML page, with its style sheet and SVG
 * charts inline. `html_report` first lays the tests end to end on a common time line, then gathers
 * the samples into one series per reading, and these two results feed both the charts and the
 * statistics table. The section writers append in page order to a single string through `Page`,
 * whose `text` escapes and whose `raw` does not. Series hold views of the report's text, so the
 * report must outlive the rendering. Numbers go through `french_number` when they are read by
 * people and through `append_coordinate` when they are SVG coordinates, which need a decimal
 * point.
 */
#include "driver/html_report.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

#include "core/json_text.hpp"
#include "core/path_text.hpp"

namespace zirtavo {

namespace {

// The chart's drawing: a plot area of `plot_width` user units, one per bucket of a reduced
// series, inside a margin for the axes' labels.
constexpr double chart_width = 720;
// The plot ends at y = 24 + 160 = 184, which leaves 46 units below it for the time labels and the
// axis title.
constexpr double chart_height = 230;
constexpr double plot_left = 64;
constexpr double plot_top = 24;
// An integer because it also counts buckets: `write_chart` shares these 640 units among the tests
// and `html_report` sizes its buffer from them.
constexpr std::size_t plot_width = 640;
constexpr double plot_height = 160;
constexpr double plot_bottom = plot_top + plot_height;

// U+202F NARROW NO-BREAK SPACE, the French thousands separator.
constexpr std::string_view group_separator = "\u202F";

// Indexed by month minus one; `date_text` checks the range 1 to 12 first.
constexpr std::array<std::string_view, 12> month_names = {"janvier", "février", "mars",      "avril",
                                                         "mai",     "juin",    "juillet",   "août",
                                                         "septembre", "octobre", "novembre", "décembre"};

std::string_view kind_title(Kind kind) {
  switch (kind) {
    case Kind::cpu: return "Processeur";
    case Kind::cpu_ram: return "CPU + RAM";
    case Kind::linpack: return "LINPACK";
    case Kind::memory: return "Mémoire vive";
    case Kind::vram: return "VRAM";
    case Kind::storage: return "Stockage";
    case Kind::power: return "Alimentation";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return "Test";
}

std::string_view status_text(Status status) {
  switch (status) {
    case Status::passed: return "Vérification terminée";
    case Status::failed: return "Erreur détectée";
    case Status::cancelled: return "Test arrêté";
    case Status::temperature_limit: return "Limite thermique atteinte";
    case Status::insufficient_work: return "Vérification incomplète";
    case Status::unavailable: return "Test indisponible";
    case Status::configuration: return "Configuration refusée";
  }
  return "";
}

// An unknown unit is shown as it stands. The result may then be a view of the argument, so it must
// not outlive it.
std::string_view unit_text(std::string_view work_unit) {
  if (work_unit == "verified_batches") return "lots vérifiés";
  if (work_unit == "verified_bytes") return "octets vérifiés";
  if (work_unit == "verified_groups") return "groupes vérifiés";
  if (work_unit == "verified_solutions") return "solutions vérifiées";
  return work_unit;
}

// Fixed notation with at most `decimals` decimals (trailing zeros dropped), a decimal comma
// and grouped thousands, as French pages write numbers.
std::string french_number(double value, int decimals) {
  // Infinity and NaN have no digits to group, so they become a dash.
  if (!std::isfinite(value)) return "—";
  // Fixed notation of the largest double takes 309 digits before the point; 400 characters leave
  // room for the sign, the point and the two decimals at most that callers here ask for.
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // `to_chars` writes no terminating zero, so the length comes from its end pointer.
  std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  std::string_view fraction;
  if (const auto point = text.find('.'); point != std::string_view::npos) {
    fraction = text.substr(point + 1);
    text = text.substr(0, point);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  }
  std::string out;
  // The sign is taken off before grouping; otherwise -123456 would count seven characters and get
  // a separator right after the minus.
  if (!text.empty() && text.front() == '-') {
    text.remove_prefix(1);
    // "-0" after rounding is written as 0.
    if (text != "0" || !fraction.empty()) out += '-';
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A separator goes where the number of digits left is a multiple of three: for 1234567 that is
    // before index 1 (six left) and index 4 (three left), giving 1 234 567.
    if (i != 0 && (text.size() - i) % 3 == 0) out += group_separator;
    out += text[i];
  }
  if (!fraction.empty()) {
    out += ',';
    out += fraction;
  }
  return out;
}

// The value passes through a double, which is exact up to 2^53; a larger count may be shown
// rounded.
std::string whole_number(std::uint64_t value) { return french_number(static_cast<double>(value), 0); }

// Binary multiples, as the dashboard shows sizes.
std::string size_text(double bytes) {
  static constexpr std::array<std::string_view, 6> units = {"o", "Kio", "Mio", "Gio", "Tio", "Pio"};
  std::size_t unit = 0;
  // Stops at the last unit, so a huge size stays in Pio with a larger number. 1536 bytes are
  // divided once and become "1,5 Kio".
  while (bytes >= 1024 && unit + 1 < units.size()) {
    bytes /= 1024;
    ++unit;
  }
  return french_number(bytes, 1) + " " + std::string(units[unit]);
}

// Below a minute the tenths are kept; above, the smaller unit is cut, not rounded: 61500 ms gives
// "1 min 1 s" and 3725000 ms gives "1 h 2 min".
std::string duration_text(std::uint64_t milliseconds) {
  const double seconds = static_cast<double>(milliseconds) / 1000.0;
  if (seconds < 60) return french_number(seconds, 1) + " s";
  const std::uint64_t whole = milliseconds / 1000;
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole / 60 % 60) + " min";
}

std::string two_digits(int value) {
  std::string out = std::to_string(value);
  if (out.size() < 2) out.insert(0, "0");
  return out;
}

std::string date_text(const std::optional<platform::LocalTime>& time) {
  // The month is checked because it indexes `month_names`; an absent time takes the same way out.
  if (!time || time->month < 1 || time->month > 12) return "date inconnue";
  return std::to_string(time->day) + " " + std::string(month_names[static_cast<std::size_t>(time->month - 1)]) + " " +
         std::to_string(time->year) + " à " + two_digits(time->hour) + ":" + two_digits(time->minute) + ":" +
         two_digits(time->second);
}

// Coordinates of the drawing, with one decimal: enough for a plot of 640 user units.
void append_coordinate(std::string& out, double value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  out.append(buffer, written.ptr);
}

// A thin writer over a string it does not own: that string must outlive the page. Each call
// returns the page so that markup and values can be chained. `raw` is for markup and text built by
// this code; whatever comes from the report, such as names, paths or messages, goes through `text`
// or `fact`.
class Page {
 public:
  explicit Page(std::string& out) : out_(out) {}

  Page& raw(std::string_view text) {
    out_ += text;
    return *this;
  }
  Page& text(std::string_view text) {
    append_escaped(text);
    return *this;
  }
  Page& number(double value) {
    append_coordinate(out_, value);
    return *this;
  }

  // A term and its description, both escaped.
  void fact(std::string_view term, std::string_view description) {
    raw("<dt>").text(term).raw("</dt><dd>").text(description).raw("</dd>\n");
  }

  void append_escaped(std::string_view text) {
    // Invalid bytes are replaced in a copy before escaping, so that the page keeps the UTF-8 it
    // declares. The copy is appended before it goes out of scope, and the second call takes the
    // normal path.
    if (!json::is_valid_utf8(text)) {
      const std::string valid = json::valid_utf8(text);
      append_escaped(valid);
      return;
    }
    // Start of the stretch not yet copied. Ordinary characters are passed over and copied in one
    // block when a special one is met: "a<b" appends "a", then the reference, then "b" after the
    // loop.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::string_view reference;
      switch (text[i]) {
        case '&': reference = "&amp;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        case '"': reference = "&quot;"; break;
        case '\'': reference = "&#39;"; break;
        // Continues the `for` loop, not just the switch, so an ordinary character skips the
        // copying below.
        default: continue;
      }
      out_.append(text.substr(plain, i - plain));
      out_ += reference;
      plain = i + 1;
    }
    out_.append(text.substr(plain));
  }

 private:
  std::string& out_;
};

// One reading's values through the run: a segment per test that measured it.
struct Segment {
  // Index in the report's results, which is also the index of the test's start in `Timeline`.
  std::size_t test = 0;
  std::vector<ChartPoint> points;  // x in milliseconds since the run's start
};

// The three texts are views of the reading that first showed the series. The statistics cover
// every finite value, not the reduced points of the chart.
struct Series {
  std::string_view id;
  std::string_view name;
  std::string_view unit;
  std::vector<Segment> segments;
  // The infinities are replaced by the first value. `collect_series` creates a series just before
  // adding a value to it, so a series it returns has a count of at least one and finite bounds.
  double minimum = std::numeric_limits<double>::infinity();
  double maximum = -std::numeric_limits<double>::infinity();
  double sum = 0;
  std::size_t count = 0;
};

// Where each test starts on the run's time line, and where the last one ends.
struct Timeline {
  std::vector<double> starts_ms;
  double total_ms = 0;
};

// Puts the tests one after the other, without the pauses between them: `starts_ms` has one entry
// per result row, in the same order.
Timeline timeline(const Report& report) {
  Timeline out;
  double offset = 0;
  for (const ResultRow& row : report.results) {
    out.starts_ms.push_back(offset);
    double span = static_cast<double>(row.elapsed_ms);
    // A sample can be later than the row's own duration; the longer of the two is used so that its
    // points do not run into the next test. With 10000 ms elapsed and a last sample at 10400, the
    // next test starts at 10400.
    for (const Sample& sample : row.samples) span = std::max(span, static_cast<double>(sample.elapsed_ms));
    offset += span;
  }
  out.total_ms = offset;
  return out;
}

// The readings in the order they first appear. Samples usually list the same readings in the
// same order, so each position remembers the series it held last and is checked first.
std::vector<Series> collect_series(const Report& report, const Timeline& line) {
  std::vector<Series> series;
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<std::size_t> hint;
  for (std::size_t test = 0; test < report.results.size(); ++test) {
    const ResultRow& row = report.results[test];
    for (const Sample& sample : row.samples) {
      const double x = line.starts_ms[test] + static_cast<double>(sample.elapsed_ms);
      // New positions start at series 0, a guess that the identity check below confirms or
      // replaces.
      if (hint.size() < sample.measurements.size()) hint.resize(sample.measurements.size(), 0);
      for (std::size_t position = 0; position < sample.measurements.size(); ++position) {
        const Reading& reading = sample.measurements[position];
        // One infinity or NaN would spoil the sum, the bounds and therefore the chart's scale.
        if (!std::isfinite(reading.value)) continue;
        std::size_t found = hint[position];
        // The size is tested first because the guess 0 is out of range while no series exists yet.
        if (found >= series.size() || series[found].id != reading.id) {
          // Inserts the next free index only when the identity is new; otherwise the entry gives
          // the existing series. The index and the vector grow together, so the two stay aligned.
          const auto [entry, added] = index.try_emplace(reading.id, series.size());
          if (added) series.push_back(Series{reading.id, reading.name, reading.unit, {}});
          found = entry->second;
          hint[position] = found;
        }
        Series& target = series[found];
        // Tests are visited in order, so looking at the last segment is enough to know whether
        // this test has one. A new segment per test keeps the line from being drawn across a
        // boundary.
        if (target.segments.empty() || target.segments.back().test != test) {
          target.segments.push_back(Segment{test, {}});
          target.segments.back().points.reserve(row.samples.size());
        }
        target.segments.back().points.push_back(ChartPoint{x, reading.value});
        target.minimum = std::min(target.minimum, reading.value);
        target.maximum = std::max(target.maximum, reading.value);
        target.sum += reading.value;
        ++target.count;
      }
    }
  }
  return series;
}

// A step of 1, 2 or 5 times a power of ten that cuts `range` into about four parts.
double nice_step(double range) {
  const double rough = range / 4;
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (factor * magnitude >= rough) return factor * magnitude;
  }
  return 10 * magnitude;
}

struct Scale {
  double low = 0;
  double high = 1;
  double step = 0.25;
};

Scale value_scale(const Series& series) {
  // Percentages get a fixed axis, so that their charts compare at a glance whatever the values
  // reached.
  if (series.unit == "%") return Scale{0, 100, 25};
  double low = series.minimum;
  double high = series.maximum;
  // A flat series has no height to divide by, so it is given some on both sides: a constant 40 is
  // padded by 2 and drawn in the middle of 38 to 42.
  if (high - low < 1e-9) {
    const double pad = std::max(1.0, std::abs(high) * 0.05);
    low -= pad;
    high += pad;
  }
  const double step = nice_step(high - low);
  // The bounds are moved outwards to multiples of the step so that grid lines fall on round
  // values: 41 to 63 with a step of 10 gives an axis from 40 to 70.
  return Scale{std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

// The step of the time axis in seconds, so that it carries at most six labels.
double time_step_s(double total_s) {
  static constexpr std::array<double, 16> steps = {1,   2,   5,    10,   15,   30,   60,    120,
                                                    300, 600, 900, 1800, 3600, 7200, 14400, 28800};
  for (const double step : steps) {
    // The first step that cuts the run into six intervals or fewer wins: for 300 s, 30 s would
    // make ten, so 60 s is taken.
    if (total_s / step <= 6) return step;
  }
  // Reached by runs longer than 48 hours, for which even the eight-hour step is too short.
  return 86400;
}

// The unit follows the step, not the value, so one axis does not mix units: with a step of 1800 s,
// 5400 s reads "90 min".
std::string time_label(double seconds, double step) {
  if (step < 60) return french_number(seconds, 0) + " s";
  if (step < 3600) return french_number(seconds / 60, 0) + " min";
  return french_number(seconds / 3600, 0) + " h";
}

// Draws one series over the whole run, grid first and values last so that the lines lie on top.
// `number` makes the element id and must differ between the charts of a page.
void write_chart(Page& page, const Series& series, std::size_t number, const Report& report, const Timeline& line) {
  // A run without any duration would divide by zero below; with 1 ms its points all fall on the
  // left edge.
  const double total = line.total_ms > 0 ? line.total_ms : 1;
  const Scale scale = value_scale(series);
  const auto x_of = [&](double ms) { return plot_left + ms / total * static_cast<double>(plot_width); };
  const auto y_of = [&](double value) {
    // SVG's y grows downwards, so the value is subtracted from the bottom: on a 0 to 100 axis, 0
    // is at 184, 50 at 104 and 100 at 24.
    return plot_bottom - (value - scale.low) / (scale.high - scale.low) * plot_height;
  };
  // Joins the drawing to its caption through `aria-labelledby`, which gives the image its
  // accessible name.
  const std::string id = "graphique-" + std::to_string(number);

  page.raw("<figure class=\"chart\">\n<figcaption id=\"").raw(id).raw("\">").text(series.name).raw(" (").text(series.unit);
  page.raw(")</figcaption>\n<svg viewBox=\"0 0 ").number(chart_width).raw(" ").number(chart_height);
  page.raw("\" role=\"img\" aria-labelledby=\"").raw(id).raw("\">\n");

  // Grid and value labels.
  const auto value_steps = static_cast<int>(std::lround((scale.high - scale.low) / scale.step));
  for (int i = 0; i <= value_steps; ++i) {
    // Multiplied afresh for each line rather than added up, so that rounding errors do not
    // accumulate.
    const double value = scale.low + i * scale.step;
    const double y = y_of(value);
    page.raw("<line class=\"grid\" x1=\"").number(plot_left).raw("\" x2=\"").number(plot_left + plot_width);
    page.raw("\" y1=\"").number(y).raw("\" y2=\"").number(y).raw("\"/>");
    // The style sheet aligns these labels on their right end, 6 units from the plot; the 4 units
    // down bring the text's baseline level with the grid line.
    page.raw("<text class=\"value\" x=\"").number(plot_left - 6).raw("\" y=\"").number(y + 4).raw("\">");
    page.text(french_number(value, 2)).raw("</text>\n");
  }
  // Time labels.
  const double total_s = total / 1000;
  const double step = time_step_s(total_s);
  // The small margin keeps the last label when the division falls just under a whole number.
  const auto time_steps = static_cast<int>(std::floor(total_s / step + 1e-9));
  for (int i = 0; i <= time_steps; ++i) {
    const double seconds = i * step;
    const double x = x_of(seconds * 1000);
    page.raw("<line class=\"tick\" x1=\"").number(x).raw("\" x2=\"").number(x).raw("\" y1=\"").number(plot_bottom);
    page.raw("\" y2=\"").number(plot_bottom + 4).raw("\"/><text class=\"time\" x=\"").number(x).raw("\" y=\"");
    page.number(plot_bottom + 17).raw("\">").text(time_label(seconds, step)).raw("</text>\n");
  }
  page.raw("<text class=\"axis\" x=\"").number(plot_left + plot_width / 2.0).raw("\" y=\"").number(chart_height - 6);
  page.raw("\">Temps écoulé</text>\n");
  // After a turn of -90 degrees the point (x, y) lands at (y, -x), hence the negative middle of
  // the plot: (-104, 14) is drawn at 14 from the left and 104 from the top.
  page.raw("<text class=\"axis\" transform=\"rotate(-90)\" x=\"").number(-(plot_top + plot_height / 2));
  page.raw("\" y=\"14\">").text(series.unit).raw("</text>\n");

  // Test boundaries, each test numbered as its section.
  for (std::size_t test = 0; test < report.results.size(); ++test) {
    const double start = x_of(line.starts_ms[test]);
    // A test ends where the next one starts, and the last one at the end of the time line.
    const double end = x_of(test + 1 < line.starts_ms.size() ? line.starts_ms[test + 1] : line.total_ms);
    // The first test starts on the frame's left side, which already marks it.
    if (test != 0) {
      page.raw("<line class=\"boundary\" x1=\"").number(start).raw("\" x2=\"").number(start).raw("\" y1=\"");
      page.number(plot_top - 14).raw("\" y2=\"").number(plot_bottom).raw("\"/>");
    }
    // A narrower test keeps its boundary but loses its label, which would run over its
    // neighbours'.
    if (end - start >= 14) {
      page.raw("<text class=\"test\" x=\"").number((start + end) / 2).raw("\" y=\"").number(plot_top - 6).raw("\">");
      page.raw("Test ").raw(std::to_string(test + 1)).raw("</text>\n");
    }
  }
  page.raw("<rect class=\"frame\" x=\"").number(plot_left).raw("\" y=\"").number(plot_top).raw("\" width=\"");
  page.number(plot_width).raw("\" height=\"").number(plot_height).raw("\"/>\n");

  // The values, one line per test, each reduced to about one point per unit of width.
  for (const Segment& segment : series.segments) {
    const double start = line.starts_ms[segment.test];
    const double end = segment.test + 1 < line.starts_ms.size() ? line.starts_ms[segment.test + 1] : line.total_ms;
    // A test gets buckets in proportion to its width: half of the run has 320 of the 640. The
    // minimum of one matters because `keep_bucket_extremes` takes zero as "keep every point".
    const auto buckets = static_cast<std::size_t>(
        std::max(1.0, std::round((end - start) / total * static_cast<double>(plot_width))));
    const std::vector<ChartPoint> kept = keep_bucket_extremes(segment.points, buckets);
    // A line with a single point would show nothing, so a lone value is drawn as a dot.
    if (kept.size() == 1) {
      page.raw("<circle class=\"series\" r=\"2\" cx=\"").number(x_of(kept.front().x)).raw("\" cy=\"");
      page.number(y_of(kept.front().y)).raw("\"/>\n");
      continue;
    }
    page.raw("<polyline class=\"series\" points=\"");
    bool first = true;
    for (const ChartPoint& point : kept) {
      if (!first) page.raw(" ");
      first = false;
      page.number(x_of(point.x)).raw(",").number(y_of(point.y));
    }
    page.raw("\"/>\n");
  }
  page.raw("</svg>\n</figure>\n");
}

// Written into the page as it stands. The class names are those the writers above and below emit,
// and the ones returned by `status_class`; a name changed on one side alone loses its style
// without any error. The literal ends at the first closing parenthesis followed by a double quote,
// so the rules must not contain that pair.
constexpr std::string_view style_sheet = R"(
:root { color-scheme: light; --ink: #1d2530; --muted: #4a5563; --line: #c9d1db; --accent: #1f5fa8; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 60rem; padding: 1.5rem; font: 15px/1.45 system-ui, "Segoe UI", Roboto, sans-serif; color: var(--ink); background: #f4f6f9; }
header, section, footer { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: 1rem 1.25rem; margin-bottom: 1rem; }
h1 { font-size: 1.5rem; margin: 0 0 .5rem; }
h2 { font-size: 1.2rem; margin: 0 0 .75rem; }
h3 { font-size: 1.05rem; margin: 0 0 .5rem; }
.verdict { font-size: 1.2rem; font-weight: 700; margin: 0 0 .25rem; padding-left: .75rem; border-left: 6px solid var(--muted); }
.verdict.passed { border-color: #1e7b3a; }
.verdict.attention { border-color: #b3261e; }
.verdict.stopped { border-color: #8a6d00; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: .25rem 1rem; margin: 0; }
dt { color: var(--muted); }
dd { margin: 0; overflow-wrap: anywhere; }
ul { margin: 0; padding-left: 1.2rem; }
article { border-top: 1px solid var(--line); padding-top: .75rem; margin-top: .75rem; }
article:first-of-type { border-top: 0; padding-top: 0; margin-top: 0; }
.status-passed { color: #1e7b3a; font-weight: 600; }
.status-other { color: #b3261e; font-weight: 600; }
.status-stopped { color: #6b5500; font-weight: 600; }
figure { margin: 0 0 1rem; }
figcaption { font-weight: 600; margin-bottom: .25rem; }
svg { width: 100%; height: auto; display: block; }
svg text { font: 11px system-ui, sans-serif; fill: #333b45; }
svg .value { text-anchor: end; }
svg .time, svg .axis, svg .test { text-anchor: middle; }
svg .grid { stroke: #e1e6ec; stroke-width: 1; }
svg .tick { stroke: #6a7480; }
svg .frame { fill: none; stroke: #6a7480; stroke-width: 1; }
svg .boundary { stroke: #8a6d00; stroke-width: 1; stroke-dasharray: 4 3; }
svg .series { fill: none; stroke: var(--accent); stroke-width: 1.5; stroke-linejoin: round; }
svg circle.series { fill: var(--accent); }
table { border-collapse: collapse; width: 100%; }
th, td { border-bottom: 1px solid var(--line); padding: .3rem .5rem; text-align: left; }
td.number, th.number { text-align: right; font-variant-numeric: tabular-nums; }
footer { color: var(--muted); font-size: .85rem; }
@page { size: A4; margin: 14mm 12mm; }
@media print {
  body { background: #fff; max-width: none; padding: 0; font-size: 10.5pt; }
  header, section, footer { border: 0; border-radius: 0; padding: 0; margin-bottom: 8mm; }
  article, figure, tr, dl { break-inside: avoid; }
  svg { max-height: 62mm; }
  h2, h3, figcaption { break-after: avoid; }
}
)";

void write_machine(Page& page, const Host& host) {
  page.raw("<section aria-labelledby=\"machine\">\n<h2 id=\"machine\">Machine</h2>\n<dl>\n");
  page.fact("Système", host.os);
  std::string machine = host.machine.value_or("");
  // The machine's own architecture comes first; the other field stands in when it is empty.
  const std::string& architecture = host.machine_architecture.empty() ? host.architecture : host.machine_architecture;
  // The separator is added only after a name, so that an unnamed machine does not start with a
  // dot.
  if (!architecture.empty()) machine += machine.empty() ? architecture : " · " + architecture;
  page.fact("Machine", machine);
  std::string processor = host.processor;
  if (host.physical_cores) processor += " · " + whole_number(*host.physical_cores) + " cœurs physiques";
  processor += " · " + whole_number(host.logical_processors) + " processeurs logiques";
  page.fact("Processeur", processor);
  page.fact("Mémoire vive",
            size_text(static_cast<double>(host.total_memory_bytes)) + " · " +
                size_text(static_cast<double>(host.available_memory_bytes)) + " disponibles");
  page.raw("<dt>GPU</dt><dd>");
  // The loop below then has nothing to add, so this sentence is the whole entry. The volumes and
  // sensors follow the same pattern, with a list opened and closed only when there is something to
  // put in it.
  if (host.graphics_adapters.empty()) page.raw("Aucun adaptateur recensé");
  for (std::size_t i = 0; i < host.graphics_adapters.size(); ++i) {
    if (i != 0) page.raw(" · ");
    page.text(host.graphics_adapters[i]);
  }
  page.raw("</dd>\n<dt>Volumes</dt><dd>");
  if (host.volumes.empty()) page.raw("Aucun volume recensé");
  else page.raw("<ul>");
  for (const Volume& volume : host.volumes) {
    page.raw("<li>").text(volume.mount).raw(" · ").text(volume.filesystem).raw(" · ");
    page.text(size_text(static_cast<double>(volume.available_bytes))).raw(" libres sur ");
    page.text(size_text(static_cast<double>(volume.total_bytes))).raw("</li>");
  }
  if (!host.volumes.empty()) page.raw("</ul>");
  page.raw("</dd>\n<dt>Capteurs</dt><dd>");
  if (host.sensors.empty()) page.raw("Aucun capteur de température recensé");
  else page.raw("<ul>");
  for (const Sensor& sensor : host.sensors) {
    page.raw("<li>").text(sensor.label).raw(" · ").text(french_number(sensor.celsius, 1)).raw(" °C</li>");
  }
  if (!host.sensors.empty()) page.raw("</ul>");
  page.raw("</dd>\n</dl>\n</section>\n");
}

// Shows what was asked for, and just the options that were set; `write_tests` shows the threads
// and memory really used beside it.
std::string configuration_text(const Test& test) {
  std::string out = whole_number(test.seconds) + " s";
  if (test.threads) out += " · " + whole_number(*test.threads) + " threads";
  if (test.mib) out += " · " + whole_number(*test.mib) + " Mio";
  if (test.directory) out += " · dossier " + utf8_text(*test.directory);
  if (test.max_temp_c) out += " · limite " + french_number(*test.max_temp_c, 1) + " °C";
  return out;
}

std::string work_text(const ResultRow& row) {
  std::string out = whole_number(row.verified_work) + " " + std::string(unit_text(row.work_unit));
  // Bytes are given twice, as the exact grouped count and as a readable size.
  if (row.work_unit == "verified_bytes") out += " (" + size_text(static_cast<double>(row.verified_work)) + ")";
  return out;
}

std::string rate_text(const ResultRow& row) {
  if (row.work_unit == "verified_bytes") return size_text(row.work_per_second) + "/s";
  return french_number(row.work_per_second, 1) + " " + std::string(unit_text(row.work_unit)) + " par seconde";
}

// Empty when no sample carries a finite temperature, and the row's entry is then left out.
std::optional<float> highest_cpu_temperature(const ResultRow& row) {
  std::optional<float> highest;
  for (const Sample& sample : row.samples) {
    // The finite check is needed: a NaN taken first would stay, since no comparison with it is
    // true.
    if (sample.cpu_temperature_c && std::isfinite(*sample.cpu_temperature_c) &&
        (!highest || *sample.cpu_temperature_c > *highest)) {
      highest = sample.cpu_temperature_c;
    }
  }
  return highest;
}

// Of the statuses other than passed, a cancelled test alone has a style of its own; a temperature
// limit or an unavailable test is shown like a failure.
std::string_view status_class(Status status) {
  if (status == Status::passed) return "status-passed";
  if (status == Status::cancelled) return "status-stopped";
  return "status-other";
}

void write_tests(Page& page, const Report& report) {
  page.raw("<section aria-labelledby=\"tests\">\n<h2 id=\"tests\">Tests</h2>\n");
  if (report.results.empty()) page.raw("<p>Aucun test n’a été exécuté.</p>\n");
  for (std::size_t index = 0; index < report.results.size(); ++index) {
    const ResultRow& row = report.results[index];
    // Numbered from 1 in result order, the same number as the "Test" labels above the charts.
    page.raw("<article>\n<h3>Test ").raw(std::to_string(index + 1)).raw(" · ").text(kind_title(row.configuration.kind));
    page.raw("</h3>\n<dl>\n<dt>État</dt><dd class=\"").raw(status_class(row.status)).raw("\">");
    page.text(status_text(row.status)).raw("</dd>\n");
    if (row.detail) page.fact("Détail", *row.detail);
    page.fact("Configuration", configuration_text(row.configuration));
    if (row.actual_threads) page.fact("Threads utilisés", whole_number(*row.actual_threads));
    if (row.actual_mib) page.fact("Mémoire utilisée", whole_number(*row.actual_mib) + " Mio");
    page.fact("Durée", duration_text(row.elapsed_ms));
    page.fact("Travail vérifié", work_text(row));
    page.fact("Débit", rate_text(row));
    if (const auto highest = highest_cpu_temperature(row)) {
      page.fact("Température CPU maximale", french_number(*highest, 1) + " °C");
    }
    page.raw("</dl>\n</article>\n");
  }
  page.raw("</section>\n");
}

void write_statistics(Page& page, const std::vector<Series>& series) {
  page.raw("<section aria-labelledby=\"statistiques\">\n<h2 id=\"statistiques\">Statistiques des mesures</h2>\n");
  if (series.empty()) {
    page.raw("<p>Aucune mesure n’a été relevée.</p>\n</section>\n");
    // The section is already closed by the line above, so the table's markup must not follow.
    return;
  }
  page.raw("<table>\n<thead><tr><th scope=\"col\">Mesure</th><th scope=\"col\">Unité</th>");
  page.raw("<th scope=\"col\" class=\"number\">Min.</th><th scope=\"col\" class=\"number\">Moy.</th>");
  page.raw("<th scope=\"col\" class=\"number\">Max.</th><th scope=\"col\" class=\"number\">Relevés</th></tr></thead>\n");
  page.raw("<tbody>\n");
  for (const Series& entry : series) {
    page.raw("<tr><th scope=\"row\">").text(entry.name).raw("</th><td>").text(entry.unit).raw("</td>");
    page.raw("<td class=\"number\">").text(french_number(entry.minimum, 1)).raw("</td>");
    // A plain mean over the readings, without weighting by time. The count cannot be zero for a
    // series built by `collect_series`.
    page.raw("<td class=\"number\">").text(french_number(entry.sum / static_cast<double>(entry.count), 1)).raw("</td>");
    page.raw("<td class=\"number\">").text(french_number(entry.maximum, 1)).raw("</td>");
    page.raw("<td class=\"number\">").text(whole_number(entry.count)).raw("</td></tr>\n");
  }
  page.raw("</tbody>\n</table>\n</section>\n");
}

}  // namespace

// One sentence for the whole run, where a problem outweighs a stop: passed, cancelled, then failed
// gives "Points à vérifier". A report without results counts as stopped.
std::string_view verdict_text(const Report& report) {
  if (report.results.empty()) return "Vérification arrêtée";
  bool stopped = false;
  for (const ResultRow& row : report.results) {
    if (row.status == Status::cancelled) {
      stopped = true;
    } else if (row.status != Status::passed) {
      // Nothing later can change this verdict, whereas a cancelled row must let the search go on.
      return "Points à vérifier";
    }
  }
  return stopped ? "Vérification arrêtée" : "Tous les tests ont réussi";
}

std::string escape_html(std::string_view text) {
  std::string out;
  Page(out).text(text);
  return out;
}

// Reduces a curve while keeping its peaks: each bucket of equal x width gives its lowest and
// highest points, so at most two per bucket. The points must be in order of x, because a bucket is
// read as a run of neighbours. Ten points at x = 0 to 9 in two buckets split into 0 to 4 and 5 to
// 9, and at most four remain.
std::vector<ChartPoint> keep_bucket_extremes(std::span<const ChartPoint> points, std::size_t buckets) {
  if (points.size() <= buckets || buckets == 0) return {points.begin(), points.end()};
  const double first = points.front().x;
  const double span = points.back().x - first;
  std::vector<ChartPoint> out;
  out.reserve(2 * buckets);
  std::size_t begin = 0;
  while (begin < points.size()) {
    const auto bucket_of = [&](const ChartPoint& point) {
      // All points share one x: they form a single bucket, and the division by zero is avoided.
      if (span <= 0) return std::size_t{0};
      const auto bucket = static_cast<std::size_t>((point.x - first) / span * static_cast<double>(buckets));
      // The last point has a ratio of exactly 1 and would fall one past the end; it joins the last
      // bucket.
      return std::min(bucket, buckets - 1);
    };
    const std::size_t bucket = bucket_of(points[begin]);
    std::size_t lowest = begin;
    std::size_t highest = begin;
    std::size_t end = begin + 1;
    for (; end < points.size() && bucket_of(points[end]) == bucket; ++end) {
      // Strict comparisons keep the first of equal values, so in a flat bucket both indexes stay
      // on its first point and a single one is written.
      if (points[end].y < points[lowest].y) lowest = end;
      if (points[end].y > points[highest].y) highest = end;
    }
    // The earlier of the two goes first, whichever it is, so that the line does not turn back in
    // time.
    out.push_back(points[std::min(lowest, highest)]);
    if (lowest != highest) out.push_back(points[std::max(lowest, highest)]);
    begin = end;
  }
  return out;
}

// The start time is passed in and no clock is read here, so the page depends on its arguments
// alone. The time line must be built before the series, which place their points on it.
std::string html_report(const Report& report, const std::optional<platform::LocalTime>& started) {
  const Timeline line = timeline(report);
  const std::vector<Series> series = collect_series(report, line);
  const std::string date = date_text(started);
  const std::string_view verdict = verdict_text(report);

  std::string out;
  // An estimate that spares reallocations, not a limit: two points per unit of width, each about
  // 12 characters such as "384.0,104.0 ", plus room for the rest of the page.
  out.reserve(32768 + series.size() * 2 * plot_width * 12);
  Page page(out);
  page.raw("<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n");
  // Lets the page load nothing from elsewhere and run no script. Inline styles have to be allowed,
  // because the style sheet is in the page itself; a future external resource or script would be
  // blocked until this policy changes.
  page.raw("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\">\n");
  page.raw("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  page.raw("<title>Rapport Zirtavo Check · ").text(date).raw("</title>\n<style>").raw(style_sheet).raw("</style>\n");
  page.raw("</head>\n<body>\n<main>\n<header>\n<h1>Rapport Zirtavo Check</h1>\n<p class=\"verdict ");
  // The class is chosen by comparing the sentence itself, so these two texts must stay identical
  // to those of `verdict_text`; any other text is styled as stopped.
  page.raw(verdict == "Tous les tests ont réussi" ? "passed" : verdict == "Points à vérifier" ? "attention" : "stopped");
  page.raw("\">").text(verdict).raw("</p>\n<dl>\n");
  page.fact("Date", date);
  page.fact("Machine", report.host.processor + " · " + report.host.os);
  page.fact("Tests", whole_number(report.results.size()));
  page.raw("</dl>\n</header>\n");

  write_machine(page, report.host);
  write_tests(page, report);

  page.raw("<section aria-labelledby=\"graphiques\">\n<h2 id=\"graphiques\">Graphiques</h2>\n");
  if (series.empty()) page.raw("<p>Aucune mesure n’a été relevée.</p>\n");
  for (std::size_t number = 0; number < series.size(); ++number) {
    // Numbered from 1 to give each chart its own caption id.
    write_chart(page, series[number], number + 1, report, line);
  }
  page.raw("</section>\n");
  write_statistics(page, series);

  page.raw("</main>\n<footer>\n<p>Zirtavo Check ").text(report.tool_version).raw(" · rapport du ").text(date);
  page.raw(" · format de rapport ").raw(std::to_string(report.schema_version)).raw("</p>\n</footer>\n</body>\n</html>\n");
  return out;
}

// Converts the recorded start to local time for the date shown in the page.
std::string html_report(const Report& report) {
  return html_report(report, platform::local_time(report.started_at_unix_s));
}

// Of the record, only its report goes into the page.
std::string html_report(const RunRecord& record) { return html_report(record.report); }

}  // namespace zirtavo
