/*
 * Renders a finished cycle as an HTML section, and wraps that section in the full report page.
 * cores_section reads the request, topology and result and appends to one string in reading order:
 * introduction, verdicts, table, then a bar chart. cores_page copies every part's row into the run
 * record before it asks for the page context, then adds the section to that context. The rate
 * ratios must already be in the slots, as compare_rates leaves them; a slot without one shows a
 * dash and adds no bar.
 */
#include "cores/cores_html.hpp"

#include <algorithm>
#include <charconv>
#include <map>

#include "report/html/html_report.hpp"

namespace zirtavo::cores {

namespace {

std::string kind_words(platform::CoreKind kind) {
  switch (kind) {
    case platform::CoreKind::uniform:
      return "—";
    case platform::CoreKind::performance:
      return "performance";
    case platform::CoreKind::efficient:
      return "efficace";
  }
  return "—";
}

// to_chars ignores the locale and writes a point, which is then replaced by the comma used in
// French text: 0.8163 with two decimals becomes "0,82". With zero decimals there is no separator
// at all.
std::string fixed(double value, int decimals) {
  char buffer[32];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  std::string text(buffer, written.ptr);
  std::replace(text.begin(), text.end(), '.', ',');
  return text;
}

// The slot's lowest rate ratio among its parts: the figure that flags a slow core.
std::optional<double> lowest_ratio(const SlotResult& slot) {
  // Stays empty when no part has a ratio, for example when none passed. Parts at 0.97 and 0.80
  // give 0.80, so a core slow in one workload only is still noticed.
  std::optional<double> lowest;
  for (const PartResult& part : slot.parts) {
    if (part.rate_ratio && (!lowest || *part.rate_ratio < *lowest)) lowest = part.rate_ratio;
  }
  return lowest;
}

// The separator is added only once the text has content, so 10 and 11 give "10, 11" and an empty
// list gives an empty cell.
std::string processor_numbers(const std::vector<std::uint32_t>& processors) {
  std::string text;
  for (const std::uint32_t processor : processors) text += (text.empty() ? "" : ", ") + std::to_string(processor);
  return text;
}

}  // namespace

std::string cores_section(const CycleRequest& request, const platform::CpuTopology& topology,
                          const CycleResult& result) {
  std::string out = "<section aria-labelledby=\"cores\">\n<h2 id=\"cores\">Test cœur par cœur</h2>\n";
  out += "<p>Chaque cœur physique a porté seul la charge (" + std::to_string(request.threads) +
         (request.threads == 1 ? " fil" : " fils") + " par cœur, " + std::to_string(request.seconds) +
         " s par cœur et par tour, " + std::to_string(request.rounds) + (request.rounds == 1 ? " tour" : " tours") +
         "). Les cœurs sont numérotés à partir de 0 dans l’ordre de leur premier processeur logique ; les processeurs "
         "logiques portent les numéros que leur donne le système d’exploitation (ceux du Gestionnaire des tâches "
         "sous Windows, de /proc/cpuinfo et de htop sous Linux).</p>\n";
  if (topology.one_core_per_processor) {
    out += "<p>Le système ne décrit pas ses cœurs : chaque processeur logique a été traité comme un cœur.</p>\n";
  }

  // The verdict: the cores that failed first, then the slower ones.
  const auto failures = failure_lines(result);
  // The wording comes from failure_lines, which leaves out cancelled slots as well as passed ones;
  // those appear only in the table.
  if (failures.empty()) {
    out += "<p class=\"verdict passed\">Aucun cœur en erreur.</p>\n";
  } else {
    out += "<ul class=\"verdict failed\">\n";
    for (const std::string& line : failures) out += "<li>" + escape_html(line) + "</li>\n";
    out += "</ul>\n";
  }
  for (const SlotResult& slot : result.slots) {
    const auto ratio = lowest_ratio(slot);
    // Works on the slot's lowest ratio, so a slot with two slow parts gets one line, while a core
    // slow in two rounds gets one line for each round.
    if (ratio && *ratio < slower_ratio) {
      out += "<p>" + escape_html(core_words(slot.core, slot.processors)) + " : " + std::string(slower_words) +
             " (tour " + std::to_string(slot.round) + ", " + fixed(*ratio, 2) + " × le cœur médian)</p>\n";
    }
  }
  for (const UntestedCore& left : result.plan.untested) {
    // An untested core has no slot to take its processors from, so they are looked up in the
    // topology. This must be the topology the plan was made from, or the core number would name
    // another core or make at() throw.
    out += "<p>" + escape_html(core_words(left.core, topology.cores.at(left.core).processors)) + " : non testé (" +
           escape_html(left.reason) + ")</p>\n";
  }

  out +=
      "<table>\n<thead><tr><th>Cœur</th><th>Type</th><th>Processeurs logiques</th><th>Tour</th><th>Verdict</th>"
      "<th>Rapport au médian</th><th>Fréquence max.</th><th>Température max.</th></tr></thead>\n<tbody>\n";
  // Pointers into result.slots let the table have its own order while the result, which is const,
  // keeps the order in which the slots are stored.
  std::vector<const SlotResult*> ordered;
  for (const SlotResult& slot : result.slots) ordered.push_back(&slot);
  // Failed cores first, then by core and round.
  std::stable_sort(ordered.begin(), ordered.end(), [](const SlotResult* a, const SlotResult* b) {
    // Any verdict other than passed counts as failed for the sort, cancelled included. Core 5
    // failing in round 2 therefore comes before core 0 passing in round 1, and its own passed
    // round 1 stays further down among the passed rows.
    const bool a_failed = a->verdict != Verdict::passed;
    const bool b_failed = b->verdict != Verdict::passed;
    if (a_failed != b_failed) return a_failed;
    return std::pair(a->core, a->round) < std::pair(b->core, b->round);
  });
  for (const SlotResult* slot : ordered) {
    const auto ratio = lowest_ratio(*slot);
    // Optional figures fall back to a dash, so a missing frequency or temperature cannot be
    // mistaken for a measured zero.
    out += "<tr><td>" + std::to_string(slot->core) + "</td><td>" + kind_words(slot->kind) + "</td><td>" +
           processor_numbers(slot->processors) + "</td><td>" + std::to_string(slot->round) + "</td><td>" +
           escape_html(verdict_words(slot->verdict)) + "</td><td>" + (ratio ? fixed(*ratio, 2) : "—") + "</td><td>" +
           (slot->highest_mhz ? std::to_string(*slot->highest_mhz) + " MHz" : "—") + "</td><td>" +
           (slot->max_cpu_temperature_c ? fixed(*slot->max_cpu_temperature_c, 1) + " °C" : "—") + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n";

  // One bar per core (its first round's lowest ratio), the median at 1.
  std::map<std::size_t, double> bars;
  for (const SlotResult& slot : result.slots) {
    // The first stored slot with a ratio wins, so a core whose first round gave none is drawn from
    // a later one. A core without any ratio gets no bar.
    if (const auto ratio = lowest_ratio(slot); ratio && !bars.contains(slot.core)) bars[slot.core] = *ratio;
  }
  // Also protects the step computation below, which divides by the number of bars.
  if (!bars.empty()) {
    constexpr double width = 640;
    constexpr double left = 40;
    constexpr double top = 10;
    constexpr double height = 120;
    // The scale starts at 1.2 and only grows, so the median at 1 lies inside the chart even when
    // every core is slower than that.
    double highest = 1.2;
    for (const auto& [core, ratio] : bars) highest = std::max(highest, ratio);
    // The bars share the 590 units left after the left margin and 10 on the right: eight cores get
    // 73.75 each.
    const double step = (width - left - 10) / static_cast<double>(bars.size());
    // SVG's y axis points down, so a higher ratio gives a smaller y. With the scale at 1.2, ratio
    // 1 lies at 10 + 120 - 100 = 30 and ratio 0 on the base line at 130.
    const auto y_of = [&](double ratio) { return top + height - ratio / highest * height; };
    out +=
        "<figure class=\"chart\">\n<figcaption id=\"cores-chart\">Débit vérifié de chaque cœur rapporté au cœur "
        "médian de son type (1 = médian ; sous 0,85 : plus lent que les autres cœurs)</figcaption>\n";
    out += "<svg viewBox=\"0 0 " + fixed(width, 0) + " " + fixed(top + height + 30, 0) +
           "\" role=\"img\" aria-labelledby=\"cores-chart\">\n";
    std::size_t index = 0;
    for (const auto& [core, ratio] : bars) {
      // Places follow the map's ascending core numbers, not the numbers themselves: cores 0 and 3
      // alone stand side by side.
      const double x = left + step * static_cast<double>(index++);
      const double y = y_of(ratio);
      out += "<rect x=\"" + fixed(x + step * 0.15, 1) + "\" y=\"" + fixed(y, 1) + "\" width=\"" + fixed(step * 0.7, 1) +
             "\" height=\"" + fixed(top + height - y, 1) + "\" fill=\"" +
             (ratio < slower_ratio ? "#c62828" : "#4a6fa5") + "\"><title>Cœur " + std::to_string(core) + " : " +
             fixed(ratio, 2) + " × le médian" + "</title></rect>\n";
      out += "<text x=\"" + fixed(x + step / 2, 1) + "\" y=\"" + fixed(top + height + 14, 1) +
             "\" font-size=\"10\" text-anchor=\"middle\">" + std::to_string(core) + "</text>\n";
    }
    const double median_y = y_of(1.0);
    out += "<line x1=\"" + fixed(left, 0) + "\" x2=\"" + fixed(width - 10, 0) + "\" y1=\"" + fixed(median_y, 1) +
           "\" y2=\"" + fixed(median_y, 1) + "\" stroke=\"#333\" stroke-dasharray=\"4 3\"/>\n";
    out += "<text x=\"4\" y=\"" + fixed(median_y + 3, 1) + "\" font-size=\"10\">médian</text>\n";
    out += "</svg>\n</figure>\n";
  }
  out += "</section>\n";
  return out;
}

std::string cores_page(const CycleRequest& request, const platform::CpuTopology& topology, const CycleResult& result,
                       RunRecord record) {
  // The record was taken by value, so the caller's own is unchanged. Each part adds one entry to
  // all three lists, which keeps the entries added here matched by position.
  for (const SlotResult& slot : result.slots) {
    for (const PartResult& part : slot.parts) {
      record.planned.push_back(part.outcome.row.configuration);
      record.report.results.push_back(part.outcome.row);
      record.facts.push_back(part.outcome.facts);
    }
  }
  // An end time already in the record is kept; otherwise the moment of rendering stands in for it.
  if (!record.ended_at_unix_ms) record.ended_at_unix_ms = unix_time_ms();
  // Built only now because it is computed from the record, which has to hold the added rows and
  // the end time first.
  PageContext context = page_context(record);
  context.sections.push_back(cores_section(request, topology, result));
  return html_report(record, context);
}

}  // namespace zirtavo::cores
