#pragma once
// Output files of a run: refused when the path is taken, written under a temporary name
// beside the destination, and moved into place without ever replacing a file.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>

#include "core/json_text.hpp"
#include "core/result.hpp"
#include "platform/files.hpp"

namespace zirtavo {

// Output options shared by `check`, `run` and `suite`.
struct Output {
  std::optional<std::filesystem::path> json;
  std::optional<std::filesystem::path> csv;
  bool events = false;
  std::optional<std::filesystem::path> html;
  // The journal, written as the run goes (see journal_writer.hpp).
  std::optional<std::filesystem::path> journal;

  bool operator==(const Output&) const = default;
};

// A destination checked to be free and the open temporary file beside it. Dropping it
// without `persist` deletes the temporary file.
struct OutputReservation {
  std::filesystem::path destination;
  platform::TemporaryFile file;
};

// Nothing when no path is given; otherwise the reservation, or "Output already exists: "
// + path, or the system's error text + " at path " + the quoted temporary path (or the quoted
// destination, when its name is one the directory cannot hold). An empty path is refused.
Result<std::optional<OutputReservation>> open_output(const std::optional<std::filesystem::path>& path);

// Writes `content` into the reservation's temporary file; a failure names the temporary path.
Result<void> write_output(OutputReservation& reservation, std::string_view content);

// Moves the temporary file to the destination; "Could not save " + path + ": " + the
// system's error text when that fails (for example when the destination appeared meanwhile).
Result<void> persist(OutputReservation reservation);

// Whether two output paths name the same file as written: "/" and "\" both separate,
// repeated and trailing separators and "." components (but a leading one) do not count.
// Nothing is resolved against the file system.
bool same_output_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Writes `record` indented, then one line feed, and flushes; the message is the writer's
// error text.
Result<void> print_json(std::ostream& out, const json::Record& record);

// The system clock in whole seconds since the Unix epoch, or the clock's error text.
Result<std::uint64_t> unix_time();

}  // namespace zirtavo
