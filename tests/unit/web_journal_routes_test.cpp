// The journal and hardware routes through the request pipeline: a journal
// folder holding a finished journal, one that stopped abruptly and files that
// are not journals; the list names the abrupt one alone, its report downloads,
// and no name outside the folder's list is read.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "journal/journal_writer.hpp"
#include "report/boot_stamp.hpp"
#include "hardware/hardware.hpp"
#include "platform/local_time.hpp"
#include "support/late_reply.hpp"
#include "support/raw_request.hpp"
#include "support/scratch_folder.hpp"
#include "test_platform.hpp"
#include "web/journal_folder.hpp"
#include "web/pipeline.hpp"

namespace zirtavo::web {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string listen = "127.0.0.1:8123";
const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";

// In ascending order the finished journal comes before the abrupt one, and the file that is no
// journal after both. The test on the last names of a folder relies on this order.
const std::string finished_name = "zirtavo-check-20270101-100000.jsonl";
const std::string abrupt_name = "zirtavo-check-20270101-110000.jsonl";
const std::string not_a_journal_name = "zirtavo-check-20270101-120000.jsonl";
constexpr std::uint64_t started_at_s = 1700000000;
// The start in milliseconds plus the second sample's 2010 ms: 1700000000 * 1000 + 2010. It is the
// time of the last whole line in the abrupt journal.
constexpr std::uint64_t last_sample_ms = 1700000002010;

std::string error_body(std::string_view message) { return Json({{"error", message}}).dump(); }

Host test_host() {
  Host host;
  host.os = "Test OS";
  host.processor = "Test CPU";
  // Appears in the name of the downloaded report.
  host.machine = "banc";
  host.logical_processors = 2;
  host.available_threads = 2;
  return host;
}

Sample sample_at(std::uint64_t elapsed_ms, std::uint64_t verified) {
  Sample sample;
  sample.elapsed_ms = elapsed_ms;
  sample.cpu_percent = 99.0f;
  sample.available_memory_bytes = 1u << 30;
  sample.verified_work = verified;
  return sample;
}

// The lines of a one-test run, to its last line.
std::vector<std::string> run_lines() {
  // Gives six lines in a fixed order: 0 the header, 1 the test's start, 2 and 3 its samples, 4 its
  // end, 5 the run's end. The tests cut journals by these positions, so an added line shifts every
  // cut.
  RunRecord record;
  record.command = RunCommand::dashboard_run;
  record.report.tool_version = "0.6.2";
  record.report.started_at_unix_s = started_at_s;
  record.report.host = test_host();
  record.planned = {zirtavo::Test{Kind::cpu, 3, 1, {}, {}, {}}};
  // Written in this boot of this machine: its abrupt end is the program's alone.
  record.boot = boot_stamp(platform::boot_identity());
  std::vector<std::string> lines;
  lines.push_back(journal_first_line(record, 1700000000000));
  lines.push_back(journal_test_started_line(0, record.planned[0], 1700000000005));
  lines.push_back(journal_sample_line(0, Kind::cpu, sample_at(300, 100), true, 1700000000305));
  lines.push_back(journal_sample_line(0, Kind::cpu, sample_at(2010, 700), true, last_sample_ms));
  TestOutcome outcome;
  outcome.row.configuration = record.planned[0];
  outcome.row.work_unit = work_unit(Kind::cpu);
  outcome.row.status = Status::passed;
  outcome.row.elapsed_ms = 3000;
  outcome.row.verified_work = 1000;
  outcome.row.actual_threads = 1;
  lines.push_back(journal_test_ended_line(0, outcome, 1700000003000));
  lines.push_back(journal_last_line(1700000003000, 0, std::nullopt, 1700000003001));
  return lines;
}

// Joins the first `count` lines, which must not exceed their number. Each line already carries its
// line feed, so nothing is put between them.
std::string joined(const std::vector<std::string>& lines, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += lines[i];
  return out;
}

void write_file(const fs::path& path, const std::string& text) {
  // Binary mode keeps line feeds as they are on Windows, where text mode would add carriage
  // returns. The stream closes on return, so the file is complete for the next reader.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A folder with the journal folder inside it and, beside it, an abrupt journal
// that no request may reach.
struct JournalFolders {
  // Member order matters: `base` refers to a field of `scratch`, and `folder` is built from
  // `base`. The scratch folder is also destroyed last.
  const testing::Scratch scratch{"zirtavo-journal-routes-"};
  const fs::path& base = scratch.path;
  fs::path folder = base / "journals";

  JournalFolders() {
    fs::create_directory(folder);
    // The finished journal gets all six lines. The abrupt one gets the first four whole, up to the
    // second sample, and the first 20 characters of the line that ends the test, so its test has
    // started and has no result.
    const auto lines = run_lines();
    write_file(folder / finished_name, joined(lines, lines.size()));
    // The machine stopped during the second sample's write: the test was
    // running.
    write_file(folder / abrupt_name, joined(lines, 4) + lines[4].substr(0, 20));
    // Has a journal's name and extension, but its first line is not a journal's header.
    write_file(folder / not_a_journal_name, "{\"type\":\"note\"}\n");
    // The opposite case: real journal lines under another extension.
    write_file(folder / "notes.txt", joined(lines, 3));
    // Its three lines would make an abrupt journal, so reaching it by any path would give a report
    // and not a refusal.
    write_file(base / "outside.jsonl", joined(lines, 3));
  }
};

class Server {
 public:
  explicit Server(Engine engine)
      : state(make_server_state(listen, Session(token, std::nullopt), test_host(), quit, std::move(engine))) {}

  // Keeps the real engine apart from the folder; no value means a dashboard started without one.
  static Engine with_folder(const std::optional<fs::path>& folder) {
    Engine engine = machine_engine();
    engine.journal_folder = folder;
    return engine;
  }

  // For requests without a body. A body needs its content type with it, through the other
  // overload: a third argument alone is taken as `with_token`.
  Reply send(const std::string& method, const std::string& target, bool with_token = true) {
    return send(method, target, {}, {}, with_token);
  }

  Reply send(const std::string& method, const std::string& target, const std::string& body, const std::string& type,
             bool with_token = true) {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: " + listen + "\r\n";
    if (with_token) raw += "X-Zirtavo-Token: " + token + "\r\n";
    if (!body.empty()) raw += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    state.dashboard.tick();
    return testing::settle(handle_request(testing::raw_request(raw + "\r\n" + body), state, MonotonicClock::now()),
                           state.dashboard);
  }

  // Declared before `state`, which is constructed with it.
  std::atomic<bool> quit{false};
  ServerState state;
};

TEST(JournalRoutes, TheListNamesTheAbruptJournalOnceAndSaysWhenAPageHasShownIt) {
  JournalFolders folders;
  Server server(Server::with_folder(folders.folder));
  // The last line's time is that of the second sample: the 20 characters after it are no complete
  // line and do not count. The cause is the program's end, not the machine's, because the header
  // carries the stamp of the current boot.
  const Json expected_journal = {{"name", abrupt_name},
                                 {"started_at_unix_s", started_at_s},
                                 {"last_line_unix_ms", last_sample_ms},
                                 {"test_index", 0},
                                 {"kind", "cpu"},
                                 {"cause", "program_stopped"}};
  const Reply listed = server.send("GET", "/api/journals");
  ASSERT_EQ(listed.status, 200u) << *listed.body;
  EXPECT_EQ(listed.headers[0], (Header{"Content-Type", "application/json"}));
  // The finished journal, the file without a header and `notes.txt` are left out. Listing alone
  // does not mark anything as seen.
  EXPECT_EQ(Json::parse(*listed.body), Json({{"journals", Json::array({expected_journal})}, {"seen", false}}));
  // Asked again, the same list: nothing is read twice, nothing is added.
  EXPECT_EQ(*server.send("GET", "/api/journals").body, *listed.body);

  // The page says explicitly that it has shown the list. The journals stay in it afterwards; just
  // the flag changes.
  EXPECT_EQ(*server.send("POST", "/api/journals/seen").body, "{\"seen\":true}");
  EXPECT_EQ(Json::parse(*server.send("GET", "/api/journals").body),
            Json({{"journals", Json::array({expected_journal})}, {"seen", true}}));
}

TEST(JournalRoutes, TheReportOfTheAbruptJournalDownloadsAndSaysTheMachineStopped) {
  JournalFolders folders;
  Server server(Server::with_folder(folders.folder));
  // The page asks for the list first; a report is made once the look at the
  // folder has ended.
  ASSERT_EQ(server.send("GET", "/api/journals").status, 200u);
  const Reply page = server.send("GET", "/api/journals/" + abrupt_name);
  ASSERT_EQ(page.status, 200u) << *page.body;
  ASSERT_EQ(page.headers.size(), 8u);
  EXPECT_EQ(page.headers[0], (Header{"Content-Type", "text/html; charset=utf-8"}));
  // `banc` is the machine name kept in the journal's header. The start is matched by its digits
  // alone.
  EXPECT_TRUE(std::regex_match(page.headers[7].value,
                               std::regex(R"(attachment; filename="zirtavo-check-banc-\d{8}-\d{6}\.html")")))
      << page.headers[7].value;
  EXPECT_TRUE(page.body->starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page.body->find("Arr\u00eat brutal"), std::string::npos);
  // The test that was running is the report's row, as far as its samples went.
  EXPECT_NE(page.body->find("Test 1 \u00b7 Processeur"), std::string::npos);
}

TEST(JournalRoutes, NamesThatAreNotAnAbruptJournalOfTheFolderAreRefused) {
  JournalFolders folders;
  Server server(Server::with_folder(folders.folder));
  // Ends the look at the folder first, so a 404 below means that the name is not in the list.
  ASSERT_EQ(server.send("GET", "/api/journals").status, 200u);
  struct Case {
    std::string name;
    unsigned status;
    std::string message;
  };
  const std::string invalid = "Nom de journal invalide.";
  const std::string unknown = "Journal introuvable.";
  // A name refused for its form gives 400: separators, percent signs, null characters, a query, no
  // stem or another extension. A well-formed name that is not in the list gives 404, even when the
  // file exists, as the finished journal does. Case counts: .JSONL is a wrong extension, while a
  // capital Z makes an unknown name. The name with a null inside is built with its length, 7 + 1 +
  // 6 = 14, because a plain literal would end at the null.
  const std::vector<Case> cases{
      {"../outside.jsonl", 400, invalid},
      {"..%2foutside.jsonl", 400, invalid},
      {"%2e%2e%2foutside.jsonl", 400, invalid},
      {"/" + (folders.base / "outside.jsonl").string(), 400, invalid},
      {(folders.folder / abrupt_name).string(), 400, invalid},
      {"..\\outside.jsonl", 400, invalid},
      {"C:\\journals\\" + abrupt_name, 400, invalid},
      {abrupt_name + std::string(1, '\0'), 400, invalid},
      {std::string("zirtavo\0.jsonl", 14), 400, invalid},
      {"", 400, invalid},
      {"..", 400, invalid},
      {".jsonl", 400, invalid},
      {"notes.txt", 400, invalid},
      {abrupt_name + "/", 400, invalid},
      {abrupt_name + "?x=1", 400, invalid},
      {finished_name, 404, unknown},
      {not_a_journal_name, 404, unknown},
      {"outside.jsonl", 404, unknown},
      {"ZIRTAVO-CHECK-20270101-110000.JSONL", 400, invalid},
      {"Zirtavo-check-20270101-110000.jsonl", 404, unknown},
  };
  for (const Case& c : cases) {
    // The name goes into the request line as it stands, without encoding, so the server meets the
    // raw characters.
    const Reply reply = server.send("GET", "/api/journals/" + c.name);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(*reply.body, error_body(c.message)) << c.name;
  }
  // The refusals read nothing: the abrupt journal's report still comes.
  EXPECT_EQ(server.send("GET", "/api/journals/" + abrupt_name).status, 200u);
}

TEST(JournalRoutes, EveryNewRouteWantsTheSessionToken) {
  JournalFolders folders;
  Server server(Server::with_folder(folders.folder));
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/journals"},
                                                        {"POST", "/api/journals/seen"},
                                                        {"GET", "/api/journals/" + abrupt_name},
                                                        {"GET", "/api/hardware"}}) {
    // The same requests with the token would be answered; the refusal and its text must be the
    // same for all four routes.
    const Reply reply = server.send(method, target, false);
    EXPECT_EQ(reply.status, 403u) << target;
    EXPECT_EQ(*reply.body, error_body("Ouvre le lien indiqu\u00e9 par Zirtavo Check.")) << target;
  }
  // Refused without the token, nothing was marked seen.
  EXPECT_EQ(Json::parse(*server.send("GET", "/api/journals").body)["seen"], false);
}

TEST(JournalRoutes, AJournalThisSessionWritesIsNeverListed) {
  JournalFolders folders;
  // A run of this session starts at a time whose journal name an abrupt journal
  // already has.
  const auto local = platform::local_time(started_at_s);
  ASSERT_TRUE(local);
  // The name takes 14 characters for the prefix, 15 for date and time and 6 for the extension: 35
  // and the closing null, well within 64.
  char own_name[64];
  std::snprintf(own_name, sizeof own_name, "zirtavo-check-%04d%02d%02d-%02d%02d%02d.jsonl", local->year, local->month,
                local->day, local->hour, local->minute, local->second);
  // The copy has an abrupt journal's content, so without the run started below it would be listed.
  fs::copy_file(folders.folder / abrupt_name, folders.folder / own_name);
  Engine engine = Server::with_folder(folders.folder);
  // The run starts at the very second used to build `own_name`, whatever the real time is.
  engine.clock = []() -> Result<std::uint64_t> { return started_at_s; };
  // Returns at once without any load: this test is about the journal's name, not about the work
  // done.
  engine.execute = [](const zirtavo::Test& test, platform::SystemSnapshot&, platform::ComponentList*,
                      const std::atomic<bool>&, std::size_t, const SampleObserver&, const HardwareErrorObserver&) {
    TestOutcome outcome;
    outcome.row.configuration = test;
    outcome.row.work_unit = work_unit(test.kind);
    return outcome;
  };
  Server server(engine);
  ASSERT_EQ(server.send("POST", "/api/run", R"({"kind":"cpu","seconds":1,"threads":1})", "application/json").status,
            200u);
  std::vector<std::string> names;
  const Reply listed = server.send("GET", "/api/journals");
  ASSERT_EQ(listed.status, 200u) << *listed.body;
  const Json parsed = Json::parse(*listed.body);
  for (const Json& journal : parsed["journals"]) {
    names.push_back(journal["name"]);
  }
  // The copy is missing from the list, and the abrupt journal that has nothing to do with this
  // session is still there.
  EXPECT_EQ(names, (std::vector<std::string>{abrupt_name}));
  // The report route follows the same list, so a name kept out of it cannot be downloaded either.
  EXPECT_EQ(server.send("GET", std::string("/api/journals/") + own_name).status, 404u);
  EXPECT_EQ(server.send("GET", "/api/journals/" + abrupt_name).status, 200u);
}

TEST(JournalRoutes, WithoutAJournalFolderThereIsNothingToList) {
  // No folder is an ordinary state, not an error: the list is empty, and a well-formed name is
  // unknown.
  Server server(Server::with_folder(std::nullopt));
  EXPECT_EQ(*server.send("GET", "/api/journals").body, "{\"journals\":[],\"seen\":false}");
  const Reply report = server.send("GET", "/api/journals/" + abrupt_name);
  EXPECT_EQ(report.status, 404u);
  EXPECT_EQ(*report.body, error_body("Journal introuvable."));
}

TEST(JournalRoutes, AFolderThatCannotBeReadIsSaidInTheList) {
  JournalFolders folders;
  // A folder was asked for and cannot be read. This differs from having none: an empty list would
  // hide the problem, so the route answers 500.
  Server server(Server::with_folder(folders.folder / "absent"));
  const Reply listed = server.send("GET", "/api/journals");
  EXPECT_EQ(listed.status, 500u);
  // Just the beginning is compared, as the rest varies with the path and the system.
  EXPECT_TRUE(Json::parse(*listed.body)["error"].get<std::string>().starts_with(
      "Impossible de lire le dossier des journaux : "))
      << *listed.body;
}

// Journal texts and whether they lack their run's last line.
TEST(JournalFolder, AJournalLacksItsLastLineUnlessItsLastCompleteLineEndsTheRun) {
  JournalFolders folders;
  const auto lines = run_lines();
  // A line longer than one read piece, so the line starts are followed across
  // pieces.
  const std::string long_line = "{\"type\":\"sample\"" + std::string(3u << 20, ' ') + "}\n";
  struct Case {
    std::string label;
    std::string text;
    bool lacks;
  };
  // A file lacks its last line when it opens with a complete journal header and its last complete
  // line is not the run's end. Text after the last line feed does not count: an end line without
  // its line feed leaves the journal unfinished. A header cut short, an empty file or another
  // document is no journal, so it lacks nothing. The long line of 3 MiB is tried in both places,
  // before the end line and as the last line.
  const std::vector<Case> cases{
      {"empty", "", false},
      {"a header cut in its middle", lines[0].substr(0, 30), false},
      {"the header alone", lines[0], true},
      {"cut inside a sample", joined(lines, 3) + lines[3].substr(0, 40), true},
      {"every test ended, no last line", joined(lines, 5), true},
      {"the last line cut before its line feed", joined(lines, 5) + lines[5].substr(0, lines[5].size() - 1), true},
      {"finished", joined(lines, 6), false},
      {"a long line before the last", joined(lines, 2) + long_line + lines[5], false},
      {"a long line last", joined(lines, 2) + long_line, true},
      {"not a journal", "{\"type\":\"note\"}\n", false},
      {"a report", "{\n  \"schema_version\": 1\n}\n", false},
  };
  for (const Case& c : cases) {
    const fs::path path = folders.base / "case.jsonl";
    // The same path is used for each case; opening it for writing empties it first.
    write_file(path, c.text);
    const auto lacks = lacks_last_line(path);
    ASSERT_TRUE(lacks) << c.label << ": " << lacks.error();
    EXPECT_EQ(*lacks, c.lacks) << c.label;
  }
  // A missing file is an error, which is not the same as a finished journal.
  EXPECT_FALSE(lacks_last_line(folders.base / "absent.jsonl"));
  // A folder is no journal, whether the system opens it as a file or not.
  const auto folder = lacks_last_line(folders.base);
  // Either answer is accepted, an error or "lacks nothing", but a folder must not pass for an
  // abrupt journal.
  EXPECT_TRUE(!folder || !*folder);
}

TEST(JournalFolder, OnlyTheLastNamesOfAFolderAreLookedAt) {
  JournalFolders folders;
  const auto lines = run_lines();
  // Header, test start and one sample: three more abrupt journals, whose names sort before the
  // dashboard's.
  for (const char* name : {"a.jsonl", "b.jsonl", "c.jsonl"}) write_file(folders.folder / name, joined(lines, 3));
  // A folder with a journal's extension that sorts after every other name. If it took one of the
  // two places below, the abrupt journal would not be reached.
  fs::create_directory(folders.folder / "zz.jsonl");
  // Last names first: the dashboard's own names sort by their start.
  auto two = abrupt_journals(folders.folder, 2);
  ASSERT_TRUE(two) << two.error();
  // The two last names are the file stamped 120000, which is no journal, and the abrupt one
  // stamped 110000. The limit counts the names looked at, not the journals found, so one result
  // comes back.
  ASSERT_EQ(two->size(), 1u);
  EXPECT_EQ((*two)[0].name, abrupt_name);
  auto all = abrupt_journals(folders.folder);
  ASSERT_TRUE(all) << all.error();
  std::vector<std::string> names;
  for (const auto& journal : *all) names.push_back(journal.name);
  // Without a limit given, the look goes on to the older names, still from last to first. The
  // finished journal is passed over.
  EXPECT_EQ(names, (std::vector<std::string>{abrupt_name, "c.jsonl", "b.jsonl", "a.jsonl"}));
}

TEST(HardwareRoute, TheIdentityIsReadOnceAndServedAsItsDocument) {
  // Shared with the function, which the engine may copy and run on another thread, so the counter
  // lives as long as its last user.
  auto reads = std::make_shared<std::atomic<int>>(0);
  Engine engine = machine_engine();
  engine.hardware = [reads] {
    ++*reads;
    hardware::Hardware record;
    record.source = "dmi_id";
    record.disks.push_back(hardware::Disk{"sda", "Disque", {}, {}, {}, 512, "sata", false, {"/"}});
    // What could not be read is reported as a gap with its reason, beside the parts that were.
    record.gaps.push_back({"memory", std::string(hardware::needs_administrator)});
    return record;
  };
  Server server(engine);
  const Reply first = server.send("GET", "/api/hardware");
  ASSERT_EQ(first.status, 200u) << *first.body;
  const Json document = Json::parse(*first.body);
  EXPECT_EQ(document["source"], "dmi_id");
  EXPECT_EQ(document["disks"][0]["rotational"], false);
  EXPECT_EQ(document["gaps"],
            Json::parse(R"([{"item":"memory","reason":"non lisible sans droits d’administrateur"}])"));
  // The second reply is the first one byte for byte, and the counter shows that the machine was
  // not read again.
  EXPECT_EQ(*server.send("GET", "/api/hardware").body, *first.body);
  EXPECT_EQ(reads->load(), 1);
}

TEST(HardwareRoute, AReadThatDoesNotEndInTimeIsAnsweredAndNotStartedAgain) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto reads = std::make_shared<std::atomic<int>>(0);
  Engine engine = machine_engine();
  // Short, so that the test waits a tenth of a second for the late answer.
  engine.read_deadline = 100ms;
  // Blocks until the test releases it, which makes the read outlast any deadline.
  engine.hardware = [release, reads] {
    ++*reads;
    while (!release->load()) std::this_thread::sleep_for(1ms);
    return hardware::Hardware{};
  };
  Server server(engine);
  const auto started = std::chrono::steady_clock::now();
  const Reply late = server.send("GET", "/api/hardware");
  // The reply must not come before the deadline: a read still in progress is given its full time.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  EXPECT_EQ(late.status, 500u);
  EXPECT_EQ(*late.body, error_body("La lecture du mat\u00e9riel n\u2019a pas "
                                   "abouti dans le d\u00e9lai."));
  // Asked again while the first read is still blocked, the route gives the same error and leaves
  // that read alone. A second start would raise the counter to 2.
  EXPECT_EQ(server.send("GET", "/api/hardware").status, 500u);
  EXPECT_EQ(reads->load(), 1);
  // Lets the blocked read end, both for the request below and so that nothing is left spinning
  // when the server is destroyed.
  release->store(true);
  const Reply answered = server.send("GET", "/api/hardware");
  // The result of the first read is kept although its request was answered with an error, so this
  // reply comes from it and the count stays at 1.
  EXPECT_EQ(answered.status, 200u);
  EXPECT_EQ(Json::parse(*answered.body)["source"], "");
  EXPECT_EQ(reads->load(), 1);
}

}  // namespace
}  // namespace zirtavo::web
