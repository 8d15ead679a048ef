// The journals of the journal folder that stopped abruptly: looked for once
// when the dashboard starts, listed for the page's notice, and each one's HTML
// report made on request. Every read of the folder runs on a thread of its own;
// the serving thread only looks at the outcome.

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/path_text.hpp"
#include "report/boot_stamp.hpp"
#include "report/html/html_report.hpp"
#include "journal/journal_reader.hpp"
#include "platform/thread_name.hpp"
#include "web/dashboard.hpp"
#include "web/report_download.hpp"

namespace zirtavo::web {

namespace {

constexpr std::string_view look_timeout =
    "La lecture du dossier des journaux n\u2019a pas abouti dans le "
    "d\u00e9lai.";
constexpr std::string_view look_failed = "Impossible de lire le dossier des journaux : ";
constexpr std::string_view report_timeout = "La lecture du journal n\u2019a pas abouti dans le d\u00e9lai.";

// The keys are the same for each journal: test_index and kind are null, not absent, when the
// journal gives no value for them.
json::Map journal_json(const AbruptJournal& journal) {
  json::Map out = json::Map::object();
  out["name"] = journal.name;
  out["started_at_unix_s"] = journal.started_at_unix_s;
  out["last_line_unix_ms"] = journal.end.last_line_unix_ms;
  out["test_index"] = journal.end.test_index ? json::Map(*journal.end.test_index) : json::Map(nullptr);
  out["kind"] = journal.running ? json::Map(json_name(*journal.running)) : json::Map(nullptr);
  // What ended it, as far as this boot of this machine can tell.
  switch (journal.end.cause) {
    case AbruptCause::machine_restarted: out["cause"] = "machine_restarted"; break;
    case AbruptCause::program_stopped: out["cause"] = "program_stopped"; break;
    case AbruptCause::unknown: out["cause"] = "unknown"; break;
  }
  return out;
}

// The journal named `name` among those found, unless this session writes it.
const AbruptJournal* find_journal(const std::vector<AbruptJournal>& found, const std::set<std::string>& own,
                                  std::string_view name) {
  // The returned pointer leads into found, so the caller must keep that vector alive while using
  // it.
  if (own.contains(std::string(name))) return nullptr;
  const auto it = std::find_if(found.begin(), found.end(), [name](const AbruptJournal& j) { return j.name == name; });
  return it == found.end() ? nullptr : &*it;
}

}  // namespace

void Dashboard::start_journal_look() {
  // Without a folder, both journal_look_ and journal_look_failure_ stay empty: journals() then
  // lists nothing and journal_report() answers 404.
  if (!engine_.journal_folder) return;
  auto look = JournalLook::start(
      [folder = *engine_.journal_folder]() -> Result<std::vector<AbruptJournal>> {
        platform::set_current_thread_name("journal-look");
        return abrupt_journals(folder);
      },
      fail(Message(engine_crashed_message)));
  if (!look) {
    // The failure is kept because nobody is waiting for a reply yet; journals() reports it when
    // the page asks.
    journal_look_failure_ = look.error();
    return;
  }
  journal_look_ = std::move(*look);
  reads_.push_back([look = journal_look_] { return look->ended(); });
}

Answer Dashboard::journals() {
  if (journal_look_failure_) return error(500, std::string(look_failed) + *journal_look_failure_);
  const auto until = std::chrono::steady_clock::now() + engine_.read_deadline;
  // The look is shared, but the names and the seen flag are copied as they stand at the request.
  // An empty optional means "not yet", and the deadline counts from this request, not from the
  // start of the look.
  return LateReply([look = journal_look_, own = own_journals_, seen = journals_seen_, until]() -> std::optional<Reply> {
    json::Map listed = json::Map::array();
    if (look) {
      const auto& outcome = look->outcome();
      if (!outcome) {
        if (std::chrono::steady_clock::now() < until) return std::nullopt;
        // The look itself goes on after this reply, so a later request can still get its result.
        return error(500, look_timeout);
      }
      // Two levels: the outer one tells whether the look has ended, the inner one whether it
      // succeeded.
      if (!*outcome) return error(500, std::string(look_failed) + outcome->error());
      for (const AbruptJournal& journal : **outcome) {
        if (!own.contains(journal.name)) listed.push_back(journal_json(journal));
      }
    }
    return json_reply(json::Map{{"journals", std::move(listed)}, {"seen", seen}});
  });
}

Reply Dashboard::journals_seen() {
  journals_seen_ = true;
  return json_reply(json::Map{{"seen", true}});
}

Answer Dashboard::journal_report(std::string_view name) {
  // The name is only ever compared with the names the folder gave; it never
  // becomes a path.
  if (!journal_file_name(name)) return error(400, "Nom de journal invalide.");
  // A look still running gives 409, so the page can ask again; no look at all gives 404. A look
  // that ended in failure also comes out as 404 below.
  if (!journal_look_ || !journal_look_->outcome()) {
    if (journal_look_) return error(409, "La recherche des journaux est en cours.");
    return error(404, "Journal introuvable.");
  }
  const auto& outcome = *journal_look_->outcome();
  const AbruptJournal* journal = outcome ? find_journal(*outcome, own_journals_, name) : nullptr;
  if (journal == nullptr) return error(404, "Journal introuvable.");

  const auto now = std::chrono::steady_clock::now();
  // One report at a time, but a read past its deadline no longer blocks the next. Were
  // read_deadline 10 s, a request 4 s after the start would get 409, and one after 11 s would
  // start a new read even if the first had not ended.
  if (journal_report_ && !journal_report_->ended() && now < journal_report_since_ + engine_.read_deadline) {
    return error(409, "Un rapport de journal est d\u00e9j\u00e0 en pr\u00e9paration.");
  }
  auto started = BackgroundRead<Reply>::start(
      [path = *engine_.journal_folder / path_from_utf8(journal->name)] {
        platform::set_current_thread_name("journal-report");
        auto record = read_run_file(path);
        if (!record) return error(500, "Impossible de lire le journal : " + record.error());
        // Must come before the page is made: it is given the record to judge against the current
        // boot, and the page is rendered from that record.
        judge_abrupt_end(*record, boot_stamp(platform::boot_identity()));
        return html_report_download(*record, page_context(*record));
      },
      error(500, "Impossible de g\u00e9n\u00e9rer le rapport HTML."));
  if (!started) return error(500, started.error());
  journal_report_ = std::move(*started);
  journal_report_since_ = now;
  // The capture shares ownership, so an overdue read can still be asked about after
  // journal_report_ has moved on to a newer one.
  reads_.push_back([read = journal_report_] { return read->ended(); });
  // Counted from the same instant as journal_report_since_, so this reply times out just when a
  // new report may be started.
  return LateReply([read = journal_report_, until = now + engine_.read_deadline]() -> std::optional<Reply> {
    if (const auto& reply = read->outcome()) return *reply;
    if (std::chrono::steady_clock::now() < until) return std::nullopt;
    return error(500, report_timeout);
  });
}

}  // namespace zirtavo::web
