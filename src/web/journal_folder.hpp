#pragma once
// The journals of the dashboard's folder that tell a run the machine did not
// finish. Reading a folder can take long (many journals, journals of hours, a
// share that stopped answering), so the caller runs this off the serving
// thread. Finished journals are told apart from the bytes of their last
// complete line alone; only the others are read through the journal reader,
// which decides whether they are journals that stopped abruptly.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.hpp"
#include "core/result.hpp"
#include "report/run_record.hpp"

namespace zirtavo::web {

struct AbruptJournal {
  std::string name;  // the file's name in the folder
  std::uint64_t started_at_unix_s = 0;
  AbruptEnd end;
  // The kind of the test that was running, if one was.
  std::optional<Kind> running;
};

// How many journals one look at a folder reads, the last ones in name order
// first (the dashboard names its journals after their start, so these are the
// latest).
inline constexpr std::size_t journals_looked_at = 64;

// Whether `name` can be a journal of the folder: letters, digits, ".", "-" and
// "_" only, ending in ".jsonl" and not starting with ".". No such name leaves
// the folder or names another one.
bool journal_file_name(std::string_view name);

// Whether the file at `path` is a journal whose last complete line is not its
// run's last line. Reads the file once, keeping only the start of each line.
Result<bool> lacks_last_line(const std::filesystem::path& path);

// The journals of `folder` that stopped abruptly, last name first. Files that
// are not journals, finished journals and journals the reader refuses are left
// out.
Result<std::vector<AbruptJournal>> abrupt_journals(const std::filesystem::path& folder,
                                                   std::size_t most = journals_looked_at);

}  // namespace zirtavo::web
