#include "driver/html_report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "core/path_text.hpp"

namespace zirtavo {
namespace {

const platform::LocalTime started{2026, 12, 14, 9, 5, 7};

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
  return found;
}

// A sample with its readings; a NaN temperature means no sensor answered.
Sample make_sample(std::uint64_t elapsed_ms, double load, double celsius) {
  Sample sample;
  sample.elapsed_ms = elapsed_ms;
  sample.cpu_percent = static_cast<float>(load);
  sample.available_memory_bytes = 4294967296;
  const bool temperature = !std::isnan(celsius);
  if (temperature) sample.cpu_temperature_c = static_cast<float>(celsius);
  sample.measurements.push_back(Reading{"cpu.load", "cpu", "Charge globale", "%", load});
  if (temperature) sample.measurements.push_back(Reading{"cpu.temperature", "cpu", "Température CPU", "°C", celsius});
  sample.measurements.push_back(Reading{"memory.load", "memory", "Mémoire utilisée", "%", 41.5});
  sample.measurements.push_back(Reading{"cpu.clock", "cpu", "Fréquence moyenne", "MHz", 3400});
  return sample;
}

ResultRow make_row(Kind kind, Status status, std::optional<std::string> detail, bool temperatures) {
  ResultRow row;
  row.configuration = zirtavo::Test{kind, 3, {}, {}, {}, {}};
  row.status = status;
  row.detail = std::move(detail);
  row.elapsed_ms = 3000;
  row.work_unit = work_unit(kind);
  row.verified_work = 1234567;
  row.work_per_second = 411522.3;
  for (std::uint64_t second = 0; second < 3; ++second) {
    const double temperature = temperatures ? 60.0 + 6.25 * static_cast<double>(second) : std::nan("");
    row.samples.push_back(make_sample(300 + 1000 * second, 90.0 + static_cast<double>(second), temperature));
  }
  return row;
}

Report make_report(std::vector<ResultRow> rows) {
  Report report;
  report.tool_version = "9.8.7";
  report.started_at_unix_s = 1797325507;
  report.host.os = "Debian GNU/Linux 12";
  report.host.architecture = "x86_64";
  report.host.machine_architecture = "x86_64";
  report.host.processor = "Test CPU 3000";
  report.host.logical_processors = 2;
  report.host.total_memory_bytes = 8589934592;
  report.host.available_memory_bytes = 4294967296;
  report.host.volumes.push_back(Volume{"/", "ext4", 107374182400, 53687091200});
  report.host.sensors.push_back(Sensor{"k10temp Tctl", 45.5f});
  report.results = std::move(rows);
  return report;
}

struct PageCase {
  const char* name;
  Report report;
  std::vector<std::string> present;
  std::vector<std::string> absent;
  std::size_t charts;
};

std::vector<PageCase> page_cases() {
  return {
      {"passed run",
       make_report({make_row(Kind::cpu, Status::passed, std::nullopt, true)}),
       {"Tous les tests ont réussi", "14 décembre 2026 à 09:05:07", "Test 1 · Processeur", "Vérification terminée",
        "1\u202F234\u202F567 lots vérifiés", "411\u202F522,3 lots vérifiés par seconde", "<dd>3 s</dd>",
        "<dt>Température CPU maximale</dt><dd>72,5 °C</dd>", ">Température CPU (°C)</figcaption>",
        ">Fréquence moyenne (MHz)</figcaption>", "Zirtavo Check 9.8.7", "Debian GNU/Linux 12", "k10temp Tctl · 45,5 °C",
        "/ · ext4 · 50 Gio libres sur 100 Gio"},
       {"Points à vérifier", "Vérification arrêtée", "class=\"boundary\""},
       4},
      {"failed run with its message",
       make_report({make_row(Kind::memory, Status::failed, "Mismatch at offset 4096", true)}),
       {"Points à vérifier", "Test 1 · Mémoire vive", "Erreur détectée", "<dt>Détail</dt><dd>Mismatch at offset 4096</dd>",
        "1\u202F234\u202F567 octets vérifiés (1,2 Mio)", "401,9 Kio/s"},
       {"Tous les tests ont réussi", "Vérification terminée"},
       4},
      {"stopped check",
       make_report({make_row(Kind::cpu, Status::passed, std::nullopt, true),
                    make_row(Kind::linpack, Status::temperature_limit, "CPU temperature reached 95.0 °C", true),
                    make_row(Kind::storage, Status::cancelled, std::nullopt, true)}),
       {"Points à vérifier", "Test 2 · LINPACK", "Limite thermique atteinte", "Test 3 · Stockage", "Test arrêté",
        ">Test 3</text>"},
       {"Tous les tests ont réussi"},
       4},
      {"stopped run",
       make_report({make_row(Kind::cpu, Status::passed, std::nullopt, true),
                    make_row(Kind::cpu_ram, Status::cancelled, std::nullopt, true)}),
       {"Vérification arrêtée", "Test 2 · CPU + RAM", "Test arrêté"},
       {"Points à vérifier", "Tous les tests ont réussi"},
       4},
      {"run without temperature readings",
       make_report({make_row(Kind::cpu, Status::passed, std::nullopt, false)}),
       {"Tous les tests ont réussi", ">Charge globale (%)</figcaption>"},
       {"Température CPU (", "Température CPU maximale"},
       3},
      {"run without samples",
       make_report({ResultRow{zirtavo::Test{Kind::power, 30, {}, {}, {}, {}}, Status::unavailable,
                              "No identifiable CPU temperature sensor is available", 0, "verified_groups", 0, 0, {}, {}, {}}}),
       {"Points à vérifier", "Test indisponible", "Aucune mesure n’a été relevée."},
       {"<table>"},
       0},
  };
}

TEST(HtmlReport, PageShowsEachOutcome) {
  for (const PageCase& entry : page_cases()) {
    SCOPED_TRACE(entry.name);
    const std::string page = html_report(entry.report, started);
    for (const std::string& part : entry.present) EXPECT_NE(page.find(part), std::string::npos) << part;
    for (const std::string& part : entry.absent) EXPECT_EQ(page.find(part), std::string::npos) << part;
    EXPECT_EQ(count(page, "<svg "), entry.charts);
    // Boundaries between tests: one per chart for each test after the first.
    EXPECT_EQ(count(page, "class=\"boundary\""), entry.charts * (entry.report.results.size() - 1));
  }
}

TEST(HtmlReport, PageIsSelfContainedWithoutScript) {
  for (const PageCase& entry : page_cases()) {
    SCOPED_TRACE(entry.name);
    const std::string page = html_report(entry.report, started);
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"fr\">")) << page.substr(0, 40);
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                        "style-src 'unsafe-inline'; img-src data:\">"),
              std::string::npos);
    EXPECT_EQ(count(page, "<style>"), 1u);
    EXPECT_EQ(count(page, "<style"), 1u);
    for (const char* forbidden : {"<script", "<link", "<img", "<iframe", "<object", "url(", "@import", "http:", "https:", "src=", "href=", "style=\""}) {
      EXPECT_EQ(page.find(forbidden), std::string::npos) << forbidden;
    }
    EXPECT_FALSE(std::regex_search(page, std::regex(R"(\son[a-z]+\s*=)", std::regex::icase)));
    EXPECT_TRUE(page.ends_with("</html>\n"));
  }
}

TEST(HtmlReport, PageWithoutDateSaysSo) {
  const std::string page = html_report(make_report({make_row(Kind::cpu, Status::passed, std::nullopt, true)}), std::nullopt);
  EXPECT_NE(page.find("<dt>Date</dt><dd>date inconnue</dd>"), std::string::npos);
}

TEST(HtmlReport, HostileTextInEveryFieldShowsAsText) {
  const std::string hostile = "<b>x</b>&\"'";
  const std::string shown = "&lt;b&gt;x&lt;/b&gt;&amp;&quot;&#39;";
  ResultRow row = make_row(Kind::storage, Status::failed, hostile, true);
  row.configuration.directory = path_from_utf8(hostile);
  row.samples.back().measurements.push_back(Reading{"temperature." + hostile, "temperature", hostile, "°C", 50});
  Report report = make_report({std::move(row)});
  report.tool_version = hostile;
  report.host.os = hostile;
  report.host.processor = hostile;
  report.host.machine = hostile;
  report.host.graphics_adapters = {hostile};
  report.host.volumes = {Volume{hostile, hostile, 1, 1}};
  report.host.sensors = {Sensor{hostile, 40.0f}};

  const std::string page = html_report(report, started);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("x</b>"), std::string::npos);
  for (const std::string& context : {
           "<dt>Système</dt><dd>" + shown + "</dd>",                      // system
           "<dt>Processeur</dt><dd>" + shown + " · ",                     // processor
           "<dt>GPU</dt><dd>" + shown + "</dd>",                          // graphics adapter
           "<li>" + shown + " · " + shown + " · ",                         // volume
           "<li>" + shown + " · 40 °C</li>",                              // sensor
           "dossier " + shown,                                            // folder
           "<dt>Détail</dt><dd>" + shown + "</dd>",                       // message
           ">" + shown + " (°C)</figcaption>",                            // reading's chart
           "<th scope=\"row\">" + shown + "</th>",                        // reading's statistics
           "Zirtavo Check " + shown + " · ",                              // version
       }) {
    EXPECT_NE(page.find(context), std::string::npos) << context;
  }
}

TEST(HtmlReport, InvalidUtf8IsReplaced) {
  EXPECT_EQ(escape_html("a\xff<"), "a\uFFFD&lt;");
  EXPECT_EQ(escape_html("é & ü"), "é &amp; ü");
}

TEST(HtmlReport, HourLongRunIsReducedAndSmall) {
  ResultRow row = make_row(Kind::cpu, Status::passed, std::nullopt, true);
  row.samples.clear();
  row.elapsed_ms = 3600000;
  for (std::uint64_t second = 0; second < 3600; ++second) {
    Sample sample = make_sample(300 + 1000 * second, second == 1800 ? 100.0 : 50.0, 70.0);
    for (int core = 0; core < 16; ++core) {
      sample.measurements.push_back(Reading{"cpu.core." + std::to_string(core), "cpu",
                                            "Cœur logique " + std::to_string(core), "%", second == 900 ? 0.0 : 50.0});
    }
    row.samples.push_back(std::move(sample));
  }
  ASSERT_EQ(row.samples.front().measurements.size(), 20u);
  const std::string page = html_report(make_report({std::move(row)}), started);
  EXPECT_LT(page.size(), 1000000u);
  EXPECT_EQ(count(page, "<svg "), 20u);

  // Found by plain search: a regular expression over these long attributes recurses deeper
  // than a Windows thread's stack allows.
  const std::string opening = "<polyline class=\"series\" points=\"";
  std::size_t lines = 0;
  for (auto at = page.find(opening); at != std::string::npos; at = page.find(opening, at)) {
    at += opening.size();
    const auto end = page.find('"', at);
    ASSERT_NE(end, std::string::npos);
    ++lines;
    const std::string points = page.substr(at, end - at);
    const std::size_t kept = count(points, ",");
    EXPECT_GT(kept, 100u);
    EXPECT_LE(kept, 2u * 640u);
  }
  EXPECT_EQ(lines, 20u);
  // The one-second spike to 100 % (the plot's top, y = 24) and the dip to 0 % of the cores
  // (its bottom, y = 184) survive the reduction.
  const auto first_chart = page.find("<polyline");
  EXPECT_NE(page.find(",24.0", first_chart), std::string::npos);
  EXPECT_NE(page.find(",184.0", first_chart), std::string::npos);
  EXPECT_NE(page.find("<td class=\"number\">100</td>"), std::string::npos);
}

TEST(HtmlReport, StatisticsOfEveryReading) {
  const std::string page = html_report(make_report({make_row(Kind::cpu, Status::passed, std::nullopt, true)}), started);
  EXPECT_NE(page.find("<tr><th scope=\"row\">Charge globale</th><td>%</td><td class=\"number\">90</td>"
                      "<td class=\"number\">91</td><td class=\"number\">92</td><td class=\"number\">3</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><th scope=\"row\">Température CPU</th><td>°C</td><td class=\"number\">60</td>"
                      "<td class=\"number\">66,2</td><td class=\"number\">72,5</td>"),
            std::string::npos);
}

struct BucketCase {
  const char* name;
  std::vector<ChartPoint> points;
  std::size_t buckets;
  std::vector<ChartPoint> kept;
};

TEST(HtmlReport, KeepsEachBucketsExtremes) {
  const std::vector<BucketCase> cases = {
      {"no more points than buckets", {{0, 1}, {1, 5}, {2, 3}}, 3, {{0, 1}, {1, 5}, {2, 3}}},
      {"two buckets, lowest and highest in their order",
       {{0, 5}, {1, 9}, {2, 1}, {3, 4}, {4, 4}, {5, 7}, {6, 2}, {7, 3}},
       2,
       {{1, 9}, {2, 1}, {5, 7}, {6, 2}}},
      {"a lone spike survives", {{0, 0}, {1, 0}, {2, 0}, {3, 100}, {4, 0}, {5, 0}}, 1, {{0, 0}, {3, 100}}},
      {"a flat bucket keeps one point", {{0, 2}, {1, 2}, {2, 2}, {3, 2}}, 2, {{0, 2}, {2, 2}}},
      {"all at one instant", {{5, 1}, {5, 3}, {5, 2}}, 2, {{5, 1}, {5, 3}}},
  };
  for (const BucketCase& entry : cases) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(keep_bucket_extremes(entry.points, entry.buckets), entry.kept);
  }
}

}  // namespace
}  // namespace zirtavo
