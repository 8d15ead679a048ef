#include "web/journal_folder.hpp"

#include <algorithm>

#include "core/path_text.hpp"
#include "journal/journal_reader.hpp"
#include "platform/boot_identity.hpp"
#include "report/boot_stamp.hpp"
#include "platform/directory.hpp"
#include "platform/read_only_file.hpp"

namespace zirtavo::web {

namespace {

// The journal writer puts each line's type first: the start of a line tells
// which line it is.
constexpr std::string_view run_end_start = "{\"type\":\"run_ended\"";
constexpr std::size_t kept_line_start = 64;
constexpr std::size_t read_piece = std::size_t{1} << 20;

bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

}  // namespace

bool journal_file_name(std::string_view name) {
  constexpr std::string_view ending = ".jsonl";
  if (name.size() <= ending.size() || name.size() > 255 || name.front() == '.' || !name.ends_with(ending)) return false;
  return std::all_of(name.begin(), name.end(), name_character);
}

Result<bool> lacks_last_line(const std::filesystem::path& path) {
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return fail(file.error());
  auto facts = file->facts();
  if (!facts) return fail(facts.error());
  if (!facts->regular) return false;
  // The first bytes of the line being read and of the last complete one.
  std::string current;
  std::string last_complete;
  bool any_complete = false;
  while (true) {
    auto piece = file->read_at_most(read_piece);
    if (!piece) return fail(piece.error());
    if (piece->empty()) break;
    std::string_view rest = *piece;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view part = rest.substr(0, end);
      if (current.size() < kept_line_start) current.append(part.substr(0, kept_line_start - current.size()));
      // A file that does not open as a journal is not read further.
      const bool first_known = end != std::string_view::npos || current.size() >= kept_line_start;
      if (!any_complete && first_known && !looks_like_journal(current)) return false;
      if (end == std::string_view::npos) break;
      any_complete = true;
      last_complete = std::move(current);
      current.clear();
      rest.remove_prefix(end + 1);
    }
  }
  if (!any_complete) return false;
  return !std::string_view(last_complete).starts_with(run_end_start);
}

Result<std::vector<AbruptJournal>> abrupt_journals(const std::filesystem::path& folder, std::size_t most) {
  auto canonical = platform::canonical_path(folder);
  if (!canonical) return fail(canonical.error());
  auto directory = platform::Directory::open(*canonical);
  if (!directory) return fail(directory.error());
  std::vector<std::string> names;
  while (auto item = directory->next()) {
    // An item the system would not describe is not looked at; the others still
    // are.
    if (!*item) continue;
    if ((*item)->kind == platform::ItemKind::file && journal_file_name((*item)->name)) {
      names.push_back(std::move((*item)->name));
    }
  }
  std::sort(names.begin(), names.end(), std::greater<>());
  if (names.size() > most) names.resize(most);

  std::vector<AbruptJournal> found;
  // Each journal's boot against this one tells a restart from the program stopping alone.
  const std::optional<BootStamp> now = boot_stamp(platform::boot_identity());
  for (const std::string& name : names) {
    const std::filesystem::path path = folder / path_from_utf8(name);
    auto lacking = lacks_last_line(path);
    if (!lacking || !*lacking) continue;
    auto record = read_run_file(path);
    if (!record || !record->abrupt) continue;
    judge_abrupt_end(*record, now);
    AbruptJournal journal;
    journal.name = name;
    journal.started_at_unix_s = record->report.started_at_unix_s;
    journal.end = *record->abrupt;
    if (journal.end.test_index) journal.running = record->planned[*journal.end.test_index].kind;
    found.push_back(std::move(journal));
  }
  return found;
}

}  // namespace zirtavo::web
