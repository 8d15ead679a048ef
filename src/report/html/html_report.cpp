/*
 * Assembles the printable HTML page of a run and supplies the short helpers around it: report ids,
 * HTML escaping and the download's file name. The html_report overloads all end in the one that
 * takes a record and a context, which derives the planned tests, time line and verdict first and
 * then appends to a single string through Page. The sections share that string, so the order of
 * the calls is the order of the page, and open_page must come first and close_page last. Outside
 * text reaches the page by two routes: Page::text in markup, css_string_body inside the style
 * element.
 */
#include "report/html/html_report.hpp"

#include <cstdint>

#include "core/json_text.hpp"
#include "core/sha256.hpp"
#include "report/html/html_hardware.hpp"
#include "report/html/html_parts.hpp"

namespace zirtavo {

namespace {

using html::Page;

// A value that matches no case falls through to the empty string, which leaves the header's "Type"
// entry blank rather than stopping the page.
std::string command_text(RunCommand command) {
  switch (command) {
    case RunCommand::run: return "Test unique (ligne de commande)";
    case RunCommand::suite: return "Suite de tests (ligne de commande)";
    case RunCommand::check: return "Vérification automatique (ligne de commande)";
    case RunCommand::dashboard_run: return "Test lancé depuis le tableau de bord";
    case RunCommand::dashboard_check: return "Vérification automatique lancée depuis le tableau de bord";
    case RunCommand::cores: return "Test cœur par cœur (ligne de commande)";
    case RunCommand::memory_stress: return "Test de la mémoire complète";
  }
  return "";
}

// `text` as the body of a CSS string: letters, digits and a few plain signs as they are, every
// other character as a hexadecimal escape, so that no outside text can close the string or
// the style element.
std::string css_string_body(std::string_view text) {
  // The loop takes each sequence's length from its lead byte alone, so it depends on well-formed
  // UTF-8 from here on.
  const std::string valid = json::valid_utf8(text);
  std::string out;
  std::size_t i = 0;
  while (i < valid.size()) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For "·" (C2 B7), 0xC2 gives 2, and the loop then makes (2 << 6) | 0x37 = 0xB7.
    std::uint32_t code = length == 1 ? byte : byte & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < valid.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    }
    // Quotes, backslashes, "<" and line breaks are left out on purpose: each could end the string
    // or the style element, or start an escape. Add a character here only if it has no meaning in
    // either CSS or HTML.
    const bool plain = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9') ||
                       code == ' ' || code == '.' || code == ',' || code == ':' || code == '-' || code == '_' || code == '/';
    if (plain) {
      out += static_cast<char>(code);
    } else {
      static constexpr std::string_view digits = "0123456789abcdef";
      std::string hex;
      // Digits are inserted at the front, lowest four bits first, so 0xB7 becomes "b7". The empty
      // test makes code 0 give "0" instead of a backslash with no digits.
      for (std::uint32_t rest = code; rest != 0 || hex.empty(); rest >>= 4) hex.insert(hex.begin(), digits[rest & 15]);
      // The space ends the escape and CSS swallows it. Without it, "é" followed by "c" would read
      // as the single escape \e9c instead of \e9 and a "c".
      out += "\\" + hex + " ";
    }
    i += length;
  }
  return out;
}

// Day first and without seconds, as in "05/03/2026 09:07". It feeds both the window's title and
// the printed page header, so each caller still has to escape it for its own place.
std::string short_date(const std::optional<platform::LocalTime>& time) {
  if (!time) return "date inconnue";
  const auto two = [](int value) { return (value < 10 ? "0" : "") + std::to_string(value); };
  return two(time->day) + "/" + two(time->month) + "/" + std::to_string(time->year) + " " + two(time->hour) + ":" +
         two(time->minute);
}

// Copied unescaped into the style element, so it must never contain a closing style tag. The class
// names are a contract with the writers: each tone listed for Verdict has its .verdict rule here,
// and narrow screens hide the head of a "cards" table and show each cell's data-label instead. In
// print, the verdict asks for exact colours because browsers usually drop backgrounds.
constexpr std::string_view style_sheet = R"(
:root { color-scheme: light; --ink: #1d2530; --muted: #4a5563; --line: #c9d1db; --accent: #1f5fa8;
  --passed: #1e7b3a; --failed: #b3261e; --stopped: #8a5a00; --neutral: #5b6470; }
* { box-sizing: border-box; }
body { margin: 0 auto; max-width: 62rem; padding: 1rem; font: 15px/1.45 system-ui, "Segoe UI", Roboto, sans-serif; color: var(--ink); background: #f4f6f9; overflow-wrap: break-word; }
header, section, footer { background: #fff; border: 1px solid var(--line); border-radius: 8px; padding: 1rem 1.25rem; margin-bottom: 1rem; }
h1 { font-size: 1.45rem; margin: 0 0 .5rem; }
h2 { font-size: 1.2rem; margin: 0 0 .75rem; }
h3 { font-size: 1.05rem; margin: 0 0 .5rem; }
.verdict { font-size: 1.2rem; font-weight: 700; margin: 0 0 .25rem; padding: .35rem .75rem; border-left: 8px solid var(--neutral); background: #eef0f3; }
.verdict.passed { border-color: var(--passed); background: #e6f3ea; color: #14532a; }
.verdict.failed, .verdict.abrupt { border-color: var(--failed); background: #fbe9e7; color: #8c1d16; }
.verdict.stopped, .verdict.warned { border-color: var(--stopped); background: #fdf3dc; color: #6b4500; }
table.hardware-errors td.system-line { font-family: ui-monospace, monospace; font-size: .75rem; white-space: pre-wrap; overflow-wrap: anywhere; }
td.severity.uncorrected, td.severity.fatal { color: #8c1d16; font-weight: 700; }
td.severity.corrected { color: #6b4500; font-weight: 700; }
.verdict.neutral { border-color: var(--neutral); background: #eef0f3; color: #2f3640; }
.verdict-detail { margin: .25rem 0; }
.legend { margin: 0 0 .6rem; color: var(--muted); font-size: .9em; }
dd.advice { font-style: italic; }
.counts { list-style: none; padding: 0; margin: .4rem 0 .6rem; display: flex; flex-wrap: wrap; gap: .2rem 1rem; color: var(--muted); }
dl { display: grid; grid-template-columns: minmax(7rem, max-content) minmax(0, 1fr); gap: .15rem 1rem; margin: 0; }
dt { color: var(--muted); }
dd { margin: 0; min-width: 0; }
ul { margin: 0; padding-left: 1.2rem; }
ul.parts { padding-left: 0; list-style: none; }
article { border-top: 1px solid var(--line); padding-top: .6rem; margin-top: .6rem; }
article:first-of-type { border-top: 0; padding-top: 0; margin-top: 0; }
.status-passed { color: var(--passed); font-weight: 600; }
.status-failed { color: var(--failed); font-weight: 600; }
.status-stopped { color: var(--stopped); font-weight: 600; }
.status-neutral { color: var(--neutral); font-weight: 600; }
.chart-grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(min(100%, 24rem), 1fr)); gap: .75rem 1.25rem; }
figure { margin: 0; min-width: 0; }
figcaption { font-weight: 600; margin-bottom: .2rem; }
svg { width: 100%; height: auto; display: block; }
svg text { font: 12px system-ui, sans-serif; fill: #1d2530; }
svg .value { text-anchor: end; }
svg .time, svg .axis, svg .test { text-anchor: middle; }
svg .grid { stroke: #8d96a0; stroke-width: .6; stroke-dasharray: 1 2; }
svg .tick { stroke: #333b45; }
svg .frame { fill: none; stroke: #333b45; stroke-width: 1; }
svg .boundary { stroke: #333b45; stroke-width: 1.2; stroke-dasharray: 6 3; }
svg .failure { stroke: var(--failed); stroke-width: 2.2; stroke-dasharray: 2 2; }
svg .failure-label { fill: var(--failed); font-weight: 700; }
svg .failure-label.before { text-anchor: end; }
svg .series { fill: none; stroke: var(--accent); stroke-width: 1.8; stroke-linejoin: round; }
svg circle.series { fill: var(--accent); }
svg .s0 { fill: #1f5fa8; fill-opacity: .04; } svg .s1 { fill: #1f5fa8; fill-opacity: .12; }
svg .s2 { fill: #1f5fa8; fill-opacity: .2; } svg .s3 { fill: #1f5fa8; fill-opacity: .28; }
svg .s4 { fill: #1f5fa8; fill-opacity: .36; } svg .s5 { fill: #1f5fa8; fill-opacity: .45; }
svg .s6 { fill: #1f5fa8; fill-opacity: .54; } svg .s7 { fill: #1f5fa8; fill-opacity: .64; }
svg .s8 { fill: #1f5fa8; fill-opacity: .75; } svg .s9 { fill: #1f5fa8; fill-opacity: .87; }
svg .s10 { fill: #1f5fa8; fill-opacity: 1; }
svg .key { stroke: #333b45; stroke-width: .6; }
table { border-collapse: collapse; width: 100%; margin-top: .5rem; }
caption { text-align: left; font-weight: 600; }
th, td { border-bottom: 1px solid var(--line); padding: .2rem .4rem; text-align: left; }
td.number, th.number { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
table.stats th[scope="row"] { font-weight: 400; }
table.facts { border-left: 4px solid var(--failed); }
footer { color: var(--muted); font-size: .85rem; }
table.selftest th, table.selftest td { vertical-align: top; }
@media (max-width: 40rem) {
  table.cards thead { display: none; }
  table.cards, table.cards tbody, table.cards tr, table.cards th, table.cards td { display: block; width: 100%; }
  table.cards tr { border-bottom: 1px solid var(--line); padding: .3rem 0; }
  table.cards th, table.cards td { border: 0; padding: .05rem 0; text-align: left; white-space: normal; }
  table.cards td[data-label]::before { content: attr(data-label) " : "; color: var(--muted); }
  body { padding: .5rem; font-size: 14px; }
  header, section, footer { padding: .75rem; }
  dl { grid-template-columns: minmax(0, 1fr); }
  dd { margin-bottom: .3rem; }
  th, td { padding: .2rem .25rem; }
}
@media print {
  body { background: #fff; max-width: none; padding: 0; font-size: 9pt; line-height: 1.3; }
  header, section, footer { border: 0; border-radius: 0; padding: 0; margin: 0 0 4mm; }
  .verdict { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  article { break-inside: auto; }
  dl, table.stats { break-inside: avoid; }
  figure, tr, table.facts { break-inside: avoid; }
  h2, h3, figcaption, caption { break-after: avoid; }
  .chart-grid { grid-template-columns: 1fr 1fr 1fr; gap: 2mm 5mm; }
  .tests-grid { display: grid; grid-template-columns: 1fr 1fr; gap: 3mm 6mm; }
  .tests-grid article { border-top: 0; margin: 0; padding: 0; }
  table { margin-top: 1mm; font-size: 8pt; }
  table.stats { font-size: 7.5pt; }
  table.selftest td:nth-of-type(2), table.selftest td.number { white-space: nowrap; }
  .verdict-detail, .legend { margin: 0 0 1mm; }
  th, td { padding: .2mm 1mm; }
}
)";

}  // namespace

namespace html {

// Leaves body and main open for the sections that follow. The style element is written in two
// parts, the fixed sheet and then an @page rule built from the frame, since the margin texts
// differ for each report.
void open_page(Page& page, const Frame& frame) {
  page.raw("<!DOCTYPE html>\n<html lang=\"fr\">\n<head>\n<meta charset=\"utf-8\">\n");
  // The policy blocks scripts and every fetch. Inline styles must stay allowed or the page would
  // lose its own style sheet, and images can come only from data: URIs.
  page.raw("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; img-src data:\">\n");
  page.raw("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n");
  page.raw("<title>").text(frame.title).raw(" · ").text(frame.machine).raw(" · ").text(short_date(frame.started));
  page.raw("</title>\n<style>").raw(style_sheet);
  // Every printed page carries the document's identity and its number.
  page.raw("@page { size: A4; margin: 14mm 12mm 13mm;\n  @top-left { content: \"");
  // HTML character references are not decoded inside a style element, so Page::text would print
  // them literally here; the CSS escapes do the work instead.
  page.raw(css_string_body("Zirtavo Check · " + frame.machine + " · " + short_date(frame.started)));
  page.raw("\"; font: 8pt system-ui, sans-serif; color: #4a5563; }\n  @top-right { content: \"");
  page.raw(css_string_body(frame.id_label + " " + frame.id));
  page.raw("\"; font: 8pt system-ui, sans-serif; color: #4a5563; }\n");
  // The browser fills in both counters while it lays out the printed pages, so the total need not
  // be known when the page is written.
  page.raw("  @bottom-right { content: \"Page \" counter(page) \" / \" counter(pages); font: 8pt system-ui, sans-serif; }\n}\n");
  page.raw("</style>\n</head>\n<body>\n<main>\n");
}

void close_page(Page& page, std::string_view footer) {
  page.raw("</main>\n<footer>\n<p>").text(footer).raw("</p>\n</footer>\n</body>\n</html>\n");
}

}  // namespace html

std::string report_id(std::string_view report_json) { return sha256_hex(report_json).substr(0, 12); }

std::string report_id(const Report& report) {
  // The layout is part of the id: changing it, or what to_json writes, gives the same report
  // another id, and it would no longer match the hash of a saved file.
  return report_id(json::dump(to_json(report), json::Layout::indented));
}

std::string escape_html(std::string_view text) {
  std::string out;
  // The temporary Page holds only a reference to `out`, so the escaped text stays there after the
  // Page is gone.
  Page(out).text(text);
  return out;
}

// Works byte by byte: a run of other characters becomes one "-", so "Poste n°4" gives "Poste-n-4",
// the two bytes of "°" sharing one dash. A replacement dash is never put first.
std::string report_download_name(const Report& report, const std::optional<platform::LocalTime>& started) {
  std::string host;
  for (const char c : report.host.machine.value_or("")) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (safe) host += c;
    else if (!host.empty() && host.back() != '-') host += '-';
    // Stops once 63 characters are kept. The trimming comes after the loop so that it also removes
    // a dash left at the cut.
    if (host.size() >= 63) break;
  }
  while (!host.empty() && host.back() == '-') host.pop_back();
  std::string name = "zirtavo-check";
  if (!host.empty()) name += "-" + host;
  // Fixed-width fields make the names of one machine sort by start time, as in "20261214-090507".
  // Without a start the stamp is left out, so such reports from one machine share a name.
  if (started) {
    const auto two = [](int value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    name += "-" + std::to_string(started->year) + two(started->month) + two(started->day) + "-" + two(started->hour) +
            two(started->minute) + two(started->second);
  }
  return name + ".html";
}

std::string html_report(const RunRecord& record, const PageContext& context) {
  const Report& report = record.report;
  // These entries point into `record`, so it must stay alive and unchanged until the last section
  // is written.
  const std::vector<html::PlannedTest> tests = html::planned_tests(record);
  const html::Timeline line = html::timeline(report.results);
  const html::Verdict verdict = html::verdict_of(record, tests, context.ended);
  const std::string id = context.report_id.empty() ? report_id(report) : context.report_id;
  const std::string machine = report.host.machine.value_or("machine sans nom");

  std::vector<html::FailureMark> marks;
  // `tests` can be longer than the results, but planned_tests sets facts only where a row exists,
  // so the check on facts also keeps the index within the rows. A failure 1 500 ms into a test
  // that starts at 60 000 ms is marked at 61 500.
  for (std::size_t i = 0; i < tests.size(); ++i) {
    if (tests[i].facts != nullptr && tests[i].facts->failure && tests[i].facts->failure->elapsed_ms) {
      marks.push_back({i, line.starts_ms[i] + static_cast<double>(*tests[i].facts->failure->elapsed_ms)});
    }
  }
  // The interrupted test may have no row, and so no place on the time line; it then gets no mark.
  // Otherwise the mark stands at the test's start plus the time it is known to have run.
  if (record.abrupt && record.abrupt->test_index && *record.abrupt->test_index < report.results.size()) {
    const std::size_t i = *record.abrupt->test_index;
    marks.push_back({i, line.starts_ms[i] + static_cast<double>(html::ran_ms(report.results[i])), "arrêt brutal"});
  }

  std::string out;
  out.reserve(65536);
  Page page(out);
  // The frame is filled by position and most of its members are strings, so reordering them in
  // Frame would swap texts without a compile error.
  html::open_page(page, html::Frame{"Rapport Zirtavo Check", machine, context.started, "rapport", id});
  page.raw("<header>\n<h1>Rapport Zirtavo Check</h1>\n<p class=\"verdict ");
  // The tone goes in raw because it is a class name from a fixed set; the verdict's words are
  // escaped.
  page.raw(verdict.tone).raw("\">").text(verdict.line).raw("</p>\n");
  if (!verdict.detail.empty()) page.raw("<p class=\"verdict-detail\">").text(verdict.detail).raw("</p>\n");
  html::write_counts(page, tests);
  page.raw("<dl>\n");
  page.fact("Machine", machine + " · " + report.host.processor);
  page.fact("Début", html::date_text(context.started));
  if (context.ended) page.fact(record.abrupt ? "Dernière trace" : "Fin", html::date_text(context.ended));
  if (record.ended_at_unix_ms || record.abrupt) {
    // The argument of value_or is evaluated even when an end was recorded, hence the inner test
    // before `abrupt` is read.
    const std::uint64_t end_ms = record.ended_at_unix_ms.value_or(record.abrupt ? record.abrupt->last_line_unix_ms : 0);
    const std::uint64_t start_ms = report.started_at_unix_s * 1000;
    // The values are unsigned: if the clock was set back during the run, the subtraction would
    // wrap to a huge duration, so the entry is dropped instead.
    if (end_ms >= start_ms) page.fact("Durée totale", html::duration_text(end_ms - start_ms));
  } else {
    // With no known end, the time line's total stands in, under a label that speaks of the tests
    // and not of the whole run.
    page.fact("Durée des tests", html::duration_text(static_cast<std::uint64_t>(line.total_ms)));
  }
  page.fact("Type", command_text(record.command));
  if (const std::string errors = html::hardware_error_summary(tests); !errors.empty()) {
    page.fact("Erreurs matérielles", errors);
  }
  page.fact("Identifiant du rapport", id);
  page.raw("</dl>\n</header>\n");

  html::write_tests(page, record, tests);
  html::write_hardware_errors(page, tests);
  html::write_charts(page, record, line, marks);
  html::write_machine(page, report.host, record.hardware ? &*record.hardware : nullptr);
  // Written raw because each is already a whole element; escaping here would show its tags as
  // text.
  for (const std::string& section : context.sections) page.raw(section);

  html::close_page(page, "Zirtavo Check " + report.tool_version + " · version du format : " +
                             std::to_string(report.schema_version) + " · rapport " + id +
                             " (début du SHA-256 du rapport JSON)");
  return out;
}

PageContext page_context(const RunRecord& record) {
  PageContext context;
  context.started = platform::local_time(record.report.started_at_unix_s);
  std::optional<std::uint64_t> ended_ms = record.ended_at_unix_ms;
  // After an abrupt end the journal's last line replaces any recorded end, to go with the
  // "Dernière trace" label in the header.
  if (record.abrupt) ended_ms = record.abrupt->last_line_unix_ms;
  if (ended_ms) context.ended = platform::local_time(*ended_ms / 1000);
  if (record.hardware) context.sections.push_back(html_hardware_section(*record.hardware));
  return context;
}

std::string html_report(const RunRecord& record) { return html_report(record, page_context(record)); }

// Planning exactly the rows that ran means no test shows as not run. With no facts there are no
// failure marks, and with no end the header gives the duration of the tests.
std::string html_report(const Report& report, const std::optional<platform::LocalTime>& started) {
  RunRecord record;
  record.report = report;
  for (const ResultRow& row : report.results) record.planned.push_back(row.configuration);
  PageContext context;
  context.started = started;
  return html_report(record, context);
}

std::string html_report(const Report& report) {
  return html_report(report, platform::local_time(report.started_at_unix_s));
}

}  // namespace zirtavo
