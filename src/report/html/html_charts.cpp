// The report's charts (a line chart per reading across the run, the per-core loads as one strip
// chart) and the statistics of every reading during each test.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "report/html/html_parts.hpp"

namespace zirtavo::html {

namespace {

// The drawing, in user units: small enough that the labels stay readable on a phone, where a
// chart is about as wide as its view box.
constexpr double chart_width = 360;
constexpr double plot_left = 46;
constexpr std::size_t plot_width = 304;
constexpr double plot_top = 24;
constexpr double plot_height = 110;
// The average advance of a label character, to tell whether a label fits.
constexpr double character_width = 6.8;

constexpr std::string_view core_prefix = "cpu.core.";

// The width a label takes, by its characters (not its UTF-8 bytes); bold labels are wider.
double label_width(std::string_view label, double per_character = character_width * 1.1) {
  const auto characters = std::count_if(label.begin(), label.end(),
                                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  return static_cast<double>(characters) * per_character;
}

bool is_core(std::string_view id) { return id.starts_with(core_prefix); }

struct Segment {
  std::size_t test = 0;
  std::vector<ChartPoint> points;  // x in milliseconds since the run's start
};

struct Series {
  std::string_view id;
  std::string_view name;
  std::string_view unit;
  std::vector<Segment> segments;
  double minimum = std::numeric_limits<double>::infinity();
  double maximum = -std::numeric_limits<double>::infinity();
};

// One logical processor's load, in the columns of the strip chart.
struct CoreRow {
  std::uint64_t number = 0;
  std::vector<double> sums;
  std::vector<std::uint32_t> counts;
};

constexpr std::size_t strip_columns = 76;

struct Collected {
  std::vector<Series> series;
  std::vector<CoreRow> cores;
};

// The readings in the order they first appear. Samples usually list the same readings in the
// same order, so each position remembers where it went last and is checked first.
Collected collect(const std::vector<ResultRow>& rows, const Timeline& line) {
  Collected out;
  // Where a reading goes: a series, or (with the core flag) a row of the strip chart.
  struct Target {
    std::string_view id;
    std::size_t index = 0;
    bool core = false;
  };
  std::unordered_map<std::string_view, Target> index;
  std::vector<Target> hint;
  const double total = line.total_ms > 0 ? line.total_ms : 1;
  for (std::size_t test = 0; test < rows.size(); ++test) {
    const ResultRow& row = rows[test];
    for (const Sample& sample : row.samples) {
      const double x = line.starts_ms[test] + static_cast<double>(sample.elapsed_ms);
      const auto column = std::min(strip_columns - 1, static_cast<std::size_t>(x / total * strip_columns));
      if (hint.size() < sample.measurements.size()) hint.resize(sample.measurements.size());
      for (std::size_t position = 0; position < sample.measurements.size(); ++position) {
        const Reading& reading = sample.measurements[position];
        if (!std::isfinite(reading.value)) continue;
        Target found = hint[position];
        if (found.id != reading.id) {
          auto entry = index.find(reading.id);
          if (entry == index.end()) {
            Target added{reading.id, 0, is_core(reading.id)};
            if (added.core) {
              std::uint64_t number = 0;
              const std::string_view digits = std::string_view(reading.id).substr(core_prefix.size());
              std::from_chars(digits.data(), digits.data() + digits.size(), number);
              added.index = out.cores.size();
              out.cores.push_back(CoreRow{number, std::vector<double>(strip_columns, 0.0),
                                          std::vector<std::uint32_t>(strip_columns, 0)});
            } else {
              added.index = out.series.size();
              out.series.push_back(Series{reading.id, reading.name, reading.unit, {}});
            }
            entry = index.emplace(reading.id, added).first;
          }
          found = entry->second;
          hint[position] = found;
        }
        if (found.core) {
          CoreRow& core = out.cores[found.index];
          core.sums[column] += reading.value;
          ++core.counts[column];
          continue;
        }
        Series& target = out.series[found.index];
        if (target.segments.empty() || target.segments.back().test != test) {
          target.segments.push_back(Segment{test, {}});
          target.segments.back().points.reserve(row.samples.size());
        }
        target.segments.back().points.push_back(ChartPoint{x, reading.value});
        target.minimum = std::min(target.minimum, reading.value);
        target.maximum = std::max(target.maximum, reading.value);
      }
    }
  }
  std::sort(out.cores.begin(), out.cores.end(),
            [](const CoreRow& a, const CoreRow& b) { return a.number < b.number; });
  return out;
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

// The grid runs from `low` to `high`; the plot goes a little above it to `top`, so that a
// series at its highest value (100 % for a load) stays visible under the frame.
struct Scale {
  double low = 0;
  double high = 100;
  double step = 25;
  double top = 110;
};

// Every chart starts at zero (or below, for a negative value): a small change never looks like
// a collapse.
Scale value_scale(const Series& series) {
  if (series.unit == "%") return Scale{};
  double low = std::min(0.0, std::floor(series.minimum));
  double high = series.maximum;
  if (high - low < 1e-9) high = low + 1;
  const double step = nice_step(high - low);
  low = std::floor(low / step) * step;
  high = std::ceil(high / step) * step;
  return Scale{low, high, step, high + (high - low) * 0.1};
}

// The step of the time axis in seconds, so that it carries at most five labels.
double time_step_s(double total_s) {
  static constexpr std::array<double, 19> steps = {0.2, 0.5, 1,   2,    5,    10,   15,    30,    60,   120,
                                                    300, 600, 900, 1800, 3600, 7200, 14400, 28800, 86400};
  for (const double step : steps) {
    if (total_s / step <= 5) return step;
  }
  return 86400;
}

std::string time_label(double seconds, double step) {
  if (step < 1) return french_number(seconds, 1) + std::string(thin) + "s";
  if (step < 60) return french_number(seconds, 0) + std::string(thin) + "s";
  if (step < 3600) return french_number(seconds / 60, 0) + std::string(thin) + "min";
  return french_number(seconds / 3600, 0) + std::string(thin) + "h";
}

class Chart {
 public:
  Chart(Page& page, const RunRecord& record, const Timeline& line, double plot_height_units)
      : page_(page), record_(record), line_(line), height_(plot_height_units) {}

  double x_of(double ms) const { return plot_left + ms / total() * static_cast<double>(plot_width); }
  double total() const { return line_.total_ms > 0 ? line_.total_ms : 1; }
  double bottom() const { return plot_top + height_; }

  void open(std::string_view id, std::string_view caption, double extra_height) {
    page_.raw("<figure class=\"chart\">\n<figcaption id=\"").raw(id).raw("\">").text(caption);
    page_.raw("</figcaption>\n<svg viewBox=\"0 0 ").number(chart_width).raw(" ").number(bottom() + 40 + extra_height);
    page_.raw("\" role=\"img\" aria-labelledby=\"").raw(id).raw("\">\n");
  }

  // The time axis, the test names over the plot and the lines between tests.
  void time_axis() {
    const double total_s = total() / 1000;
    const double step = time_step_s(total_s);
    const auto steps = static_cast<int>(std::floor(total_s / step + 1e-9));
    for (int i = 0; i <= steps; ++i) {
      const double seconds = i * step;
      const double x = x_of(seconds * 1000);
      page_.raw("<line class=\"tick\" x1=\"").number(x).raw("\" x2=\"").number(x).raw("\" y1=\"").number(bottom());
      page_.raw("\" y2=\"").number(bottom() + 4).raw("\"/><text class=\"time\" x=\"").number(x).raw("\" y=\"");
      page_.number(bottom() + 17).raw("\">").text(time_label(seconds, step)).raw("</text>\n");
    }
    page_.raw("<text class=\"axis\" x=\"").number(plot_left + plot_width / 2.0).raw("\" y=\"").number(bottom() + 34);
    page_.raw("\">Temps écoulé</text>\n");

    const std::vector<ResultRow>& rows = record_.report.results;
    for (std::size_t test = 0; test < rows.size(); ++test) {
      const double start = x_of(line_.starts_ms[test]);
      const double end = x_of(test + 1 < line_.starts_ms.size() ? line_.starts_ms[test + 1] : line_.total_ms);
      if (test != 0) {
        page_.raw("<line class=\"boundary\" x1=\"").number(start).raw("\" x2=\"").number(start).raw("\" y1=\"");
        page_.number(plot_top - 16).raw("\" y2=\"").number(bottom()).raw("\"/>");
      }
      // The test's name where it fits, its number otherwise (the number of its section).
      const std::string_view name = kind_name(rows[test].configuration.kind);
      const std::string number = std::to_string(test + 1);
      const auto characters = static_cast<double>(name.size() - std::count_if(name.begin(), name.end(), [](char c) {
                                                    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
                                                  }));
      std::string_view label = name;
      if (characters * character_width > end - start - 4) label = number;
      if (static_cast<double>(label.size()) * character_width > end - start) continue;
      page_.raw("<text class=\"test\" x=\"").number((start + end) / 2).raw("\" y=\"").number(plot_top - 6).raw("\">");
      page_.text(label).raw("</text>\n");
    }
  }

  void failures(const std::vector<FailureMark>& marks) {
    for (const FailureMark& mark : marks) {
      const double x = x_of(mark.at_ms);
      page_.raw("<line class=\"failure\" x1=\"").number(x).raw("\" x2=\"").number(x).raw("\" y1=\"").number(plot_top);
      // The label to the right of the mark, or to its left where it would leave the drawing.
      const double width = label_width(mark.label);
      const bool left = x + 3 + width > chart_width - 2;
      page_.raw("\" y2=\"").number(bottom()).raw("\"/><text class=\"failure-label");
      page_.raw(left ? " before" : "").raw("\" x=\"").number(left ? x - 3 : x + 3);
      page_.raw("\" y=\"").number(plot_top + 13).raw("\">").text(mark.label).raw("</text>\n");
    }
  }

  void frame() {
    page_.raw("<rect class=\"frame\" x=\"").number(plot_left).raw("\" y=\"").number(plot_top).raw("\" width=\"");
    page_.number(plot_width).raw("\" height=\"").number(height_).raw("\"/>\n");
  }

  void close() { page_.raw("</svg>\n</figure>\n"); }

 private:
  Page& page_;
  const RunRecord& record_;
  const Timeline& line_;
  double height_;
};

void write_line_chart(Page& page, const Series& series, std::size_t number, const RunRecord& record,
                      const Timeline& line, const std::vector<FailureMark>& marks) {
  Chart chart(page, record, line, plot_height);
  const Scale scale = value_scale(series);
  const auto y_of = [&](double value) {
    return plot_top + plot_height - (value - scale.low) / (scale.top - scale.low) * plot_height;
  };
  const std::string id = "graphique-" + std::to_string(number);
  std::string caption(series.name);
  caption += " (";
  caption += series.unit;
  caption += ")";
  chart.open(id, caption, 0);

  const auto value_steps = static_cast<int>(std::lround((scale.high - scale.low) / scale.step));
  for (int i = 0; i <= value_steps; ++i) {
    const double value = scale.low + i * scale.step;
    const double y = y_of(value);
    page.raw("<line class=\"grid\" x1=\"").number(plot_left).raw("\" x2=\"").number(plot_left + plot_width);
    page.raw("\" y1=\"").number(y).raw("\" y2=\"").number(y).raw("\"/>");
    page.raw("<text class=\"value\" x=\"").number(plot_left - 5).raw("\" y=\"").number(y + 4).raw("\">");
    page.text(french_number(value, 2)).raw("</text>\n");
  }
  chart.time_axis();
  chart.frame();

  // The values, one line per test, each reduced to about one point per unit of width.
  const double total = chart.total();
  for (const Segment& segment : series.segments) {
    const double start = line.starts_ms[segment.test];
    const double end = segment.test + 1 < line.starts_ms.size() ? line.starts_ms[segment.test + 1] : line.total_ms;
    const auto buckets = static_cast<std::size_t>(
        std::max(1.0, std::round((end - start) / total * static_cast<double>(plot_width))));
    const std::vector<ChartPoint> kept = keep_bucket_extremes(segment.points, buckets);
    if (kept.size() == 1) {
      page.raw("<circle class=\"series\" r=\"2.5\" cx=\"").number(chart.x_of(kept.front().x)).raw("\" cy=\"");
      page.number(y_of(kept.front().y)).raw("\"/>\n");
      continue;
    }
    page.raw("<polyline class=\"series\" points=\"");
    bool first = true;
    for (const ChartPoint& point : kept) {
      if (!first) page.raw(" ");
      first = false;
      page.number(chart.x_of(point.x)).raw(",").number(y_of(point.y));
    }
    page.raw("\"/>\n");
  }
  chart.failures(marks);
  chart.close();
}

// The per-core loads as one chart: a strip per logical processor, each column shaded by the
// mean load of that stretch of time (eleven shades, from 0 % to 100 %).
void write_core_strips(Page& page, const std::vector<CoreRow>& cores, const RunRecord& record, const Timeline& line,
                       const std::vector<FailureMark>& marks) {
  // Strips of 14 px for up to six processors; more share those 84 px, down to 4 px a strip, so
  // the chart of a machine with many processors does not push the report onto another page.
  const double row_height = std::clamp(84.0 / static_cast<double>(cores.size()), 4.0, 14.0);
  const double height = row_height * static_cast<double>(cores.size());
  Chart chart(page, record, line, height);
  constexpr double column_width = static_cast<double>(plot_width) / strip_columns;
  chart.open("graphique-coeurs",
             "Charge " + std::string(cores.size() == 1 ? "du " : "des ") +
                 counted(static_cast<double>(cores.size()), 0, "processeur logique", "processeurs logiques") + " (%)",
             22);

  // One path per shade, consecutive columns of the same shade drawn as one rectangle. A column
  // without a sample (fewer samples than columns) keeps the shade of the one before it.
  std::array<std::string, 11> paths;
  for (std::size_t row = 0; row < cores.size(); ++row) {
    const CoreRow& core = cores[row];
    const double y = plot_top + row_height * static_cast<double>(row);
    std::vector<int> shades(strip_columns, -1);
    for (std::size_t column = 0; column < strip_columns; ++column) {
      if (core.counts[column] != 0) {
        const double mean = core.sums[column] / core.counts[column];
        shades[column] = static_cast<int>(std::clamp(std::lround(mean / 10.0), 0L, 10L));
      }
    }
    std::size_t last = strip_columns;
    while (last > 0 && shades[last - 1] < 0) --last;
    for (std::size_t column = 1; column < last; ++column) {
      if (shades[column] < 0) shades[column] = shades[column - 1];
    }
    std::size_t column = 0;
    while (column < last) {
      const int shade = shades[column];
      std::size_t end = column + 1;
      while (end < last && shades[end] == shade) ++end;
      if (shade >= 0) {
        Page path(paths[static_cast<std::size_t>(shade)]);
        const double width = column_width * static_cast<double>(end - column);
        path.raw("M").number(plot_left + column_width * static_cast<double>(column)).raw(" ").number(y);
        path.raw("h").number(width).raw("v").number(row_height).raw("h").number(-width).raw("z");
      }
      column = end;
    }
  }
  for (std::size_t shade = 0; shade < paths.size(); ++shade) {
    if (paths[shade].empty()) continue;
    page.raw("<path class=\"s").raw(std::to_string(shade)).raw("\" d=\"").raw(paths[shade]).raw("\"/>\n");
  }

  // Core numbers, as many as fit on the left.
  const auto every = static_cast<std::size_t>(std::max(1.0, std::ceil(13.0 / row_height)));
  for (std::size_t row = 0; row < cores.size(); row += every) {
    page.raw("<text class=\"value\" x=\"").number(plot_left - 5).raw("\" y=\"");
    page.number(plot_top + row_height * (static_cast<double>(row) + 0.5) + 4).raw("\">");
    page.raw(std::to_string(cores[row].number)).raw("</text>\n");
  }
  chart.time_axis();
  chart.frame();
  chart.failures(marks);

  // The key: the shades of 0 %, 50 % and 100 %.
  const double key_y = chart.bottom() + 44;
  std::size_t position = 0;
  for (const int shade : {0, 5, 10}) {
    const double x = plot_left + 90.0 * static_cast<double>(position++);
    page.raw("<rect class=\"s").raw(std::to_string(shade)).raw(" key\" x=\"").number(x).raw("\" y=\"").number(key_y);
    page.raw("\" width=\"14\" height=\"10\"/><text class=\"key-label\" x=\"").number(x + 18).raw("\" y=\"");
    page.number(key_y + 9).raw("\">").raw(std::to_string(shade * 10)).raw("\u202F%</text>\n");
  }
  chart.close();
}

}  // namespace

Timeline timeline(const std::vector<ResultRow>& rows) {
  Timeline out;
  double offset = 0;
  for (const ResultRow& row : rows) {
    out.starts_ms.push_back(offset);
    double span = static_cast<double>(row.elapsed_ms);
    for (const Sample& sample : row.samples) span = std::max(span, static_cast<double>(sample.elapsed_ms));
    offset += span;
  }
  out.total_ms = offset;
  return out;
}

void write_charts(Page& page, const RunRecord& record, const Timeline& line, const std::vector<FailureMark>& marks) {
  const Collected collected = collect(record.report.results, line);
  page.raw("<section class=\"charts\" aria-labelledby=\"graphiques\">\n<h2 id=\"graphiques\">Graphiques</h2>\n");
  if (collected.series.empty() && collected.cores.empty()) {
    page.raw("<p>Aucune mesure n’a été relevée.</p>\n</section>\n");
    return;
  }
  page.raw("<div class=\"chart-grid\">\n");
  for (std::size_t number = 0; number < collected.series.size(); ++number) {
    write_line_chart(page, collected.series[number], number + 1, record, line, marks);
  }
  if (!collected.cores.empty()) write_core_strips(page, collected.cores, record, line, marks);
  page.raw("</div>\n</section>\n");
}

void write_test_statistics(Page& page, const ResultRow& row, std::size_t index) {
  struct Entry {
    std::string_view id;
    std::string_view name;
    std::string_view unit;
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    double sum = 0;
    std::size_t count = 0;
  };
  std::vector<Entry> entries;
  std::unordered_map<std::string_view, std::size_t> index_of;
  std::vector<std::size_t> hint;
  // The logical processors' loads make one line, counted on the last sample.
  std::size_t cores = 0;
  for (const Sample& sample : row.samples) {
    if (hint.size() < sample.measurements.size()) hint.resize(sample.measurements.size(), 0);
    for (std::size_t position = 0; position < sample.measurements.size(); ++position) {
      const Reading& reading = sample.measurements[position];
      if (!std::isfinite(reading.value)) continue;
      const std::string_view key = is_core(reading.id) ? core_prefix : std::string_view(reading.id);
      std::size_t found = hint[position];
      if (found >= entries.size() || entries[found].id != key) {
        const auto [entry, added] = index_of.try_emplace(key, entries.size());
        if (added) entries.push_back(Entry{key, reading.name, reading.unit});
        found = entry->second;
        hint[position] = found;
      }
      Entry& target = entries[found];
      target.minimum = std::min(target.minimum, reading.value);
      target.maximum = std::max(target.maximum, reading.value);
      target.sum += reading.value;
      ++target.count;
    }
  }
  if (entries.empty()) return;
  for (const Reading& reading : row.samples.back().measurements) cores += is_core(reading.id) ? 1 : 0;

  const std::string id = "mesures-" + std::to_string(index + 1);
  page.raw("<table class=\"stats\" aria-labelledby=\"").raw(id).raw("\">\n<caption id=\"").raw(id);
  page.raw("\">Mesures pendant ce test</caption>\n<thead><tr><th scope=\"col\">Mesure (unité)</th>");
  page.raw("<th scope=\"col\" class=\"number\">Min.</th><th scope=\"col\" class=\"number\">Moy.</th>");
  page.raw("<th scope=\"col\" class=\"number\">Max.</th></tr></thead>\n<tbody>\n");
  for (const Entry& entry : entries) {
    page.raw("<tr><th scope=\"row\">");
    if (entry.id == core_prefix) {
      // The count of processors is in the chart's caption; here it would make the line wrap.
      page.raw(cores > 1 ? "Charge par processeur logique" : "Charge du processeur logique");
    } else {
      page.text(entry.name);
    }
    page.raw(" (").text(entry.unit).raw(")</th>");
    page.raw("<td class=\"number\">").text(french_number(entry.minimum, 1)).raw("</td>");
    page.raw("<td class=\"number\">").text(french_number(entry.sum / static_cast<double>(entry.count), 1)).raw("</td>");
    page.raw("<td class=\"number\">").text(french_number(entry.maximum, 1)).raw("</td></tr>\n");
  }
  page.raw("</tbody>\n</table>\n");
}

}  // namespace zirtavo::html

namespace zirtavo {

std::vector<ChartPoint> keep_bucket_extremes(std::span<const ChartPoint> points, std::size_t buckets) {
  if (points.size() <= buckets || buckets == 0) return {points.begin(), points.end()};
  const double first = points.front().x;
  const double span = points.back().x - first;
  std::vector<ChartPoint> out;
  out.reserve(2 * buckets);
  std::size_t begin = 0;
  while (begin < points.size()) {
    const auto bucket_of = [&](const ChartPoint& point) {
      if (span <= 0) return std::size_t{0};
      const auto bucket = static_cast<std::size_t>((point.x - first) / span * static_cast<double>(buckets));
      return std::min(bucket, buckets - 1);
    };
    const std::size_t bucket = bucket_of(points[begin]);
    std::size_t lowest = begin;
    std::size_t highest = begin;
    std::size_t end = begin + 1;
    for (; end < points.size() && bucket_of(points[end]) == bucket; ++end) {
      if (points[end].y < points[lowest].y) lowest = end;
      if (points[end].y > points[highest].y) highest = end;
    }
    out.push_back(points[std::min(lowest, highest)]);
    if (lowest != highest) out.push_back(points[std::max(lowest, highest)]);
    begin = end;
  }
  return out;
}

}  // namespace zirtavo
