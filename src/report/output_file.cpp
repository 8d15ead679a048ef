/*
 * Claims an output name early, gathers the content in a temporary file in the same directory, and
 * gives it the final name at the end. For this, open_output hands the caller a reservation,
 * write_output fills it and persist consumes it, in that order. Failures of these three come back
 * as texts with the path concerned. The remaining functions compare paths as text, print JSON to a
 * stream and read the clock.
 */
#include "report/output_file.hpp"
#include "core/path_text.hpp"

#include <cerrno>
#include <span>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace zirtavo {

namespace {

// The temporary path as failures show it: quoted, with its backslashes doubled.
std::string quoted(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : utf8_text(path)) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string at_path(const Message& message, const std::filesystem::path& path) {
  return message + " at path " + quoted(path);
}

// "./a//b/" gives ".", "a", "b", while "/./a" gives "/", "a".
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> out;
  if (!text.empty() && (text.front() == '/' || text.front() == '\\')) out.emplace_back("/");
  std::string current;
  bool first_piece = true;
  const auto flush = [&] {
    // Doubled or trailing separators leave an empty piece, which neither adds a component nor
    // counts as the first one.
    if (current.empty()) return;
    // "." counts only as the very first component of a relative path.
    if (current != "." || (first_piece && out.empty())) out.push_back(current);
    first_piece = false;
    current.clear();
  };
  for (char c : text) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      current.push_back(c);
    }
  }
  flush();
  return out;
}

}  // namespace

Result<std::optional<OutputReservation>> open_output(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::optional<OutputReservation>();
  if (path->empty()) return fail("An output path cannot be empty");
  // The path itself, without following a final link: even a dangling link takes the name.
  if (platform::path_taken(*path)) return fail("Output already exists: " + utf8_text(*path));
  std::filesystem::path directory = path->parent_path();
  // A bare file name such as "out.json" has no parent; its directory is the current one.
  if (directory.empty()) directory = ".";
  std::filesystem::path attempted;
  auto file = platform::TemporaryFile::create(directory, ".tmp", 6, &attempted);
  if (!file) return fail(at_path(file.error(), attempted));
  // The final name must be one the directory can hold too, or the run would end in a file
  // that cannot be saved.
  if (auto fits = platform::name_fits(directory, utf8_text(path->filename())); !fits) {
    // Returning here drops the file object, so the temporary file just created goes away too.
    return fail(at_path(fits.error(), *path));
  }
  return std::optional<OutputReservation>(OutputReservation{*path, std::move(*file)});
}

Result<void> write_output(OutputReservation& reservation, std::string_view content) {
  const auto bytes = std::as_bytes(std::span(content.data(), content.size()));
  if (auto written = reservation.file.write_at(0, bytes); !written) {
    return fail(at_path(written.error(), reservation.file.path()));
  }
  return {};
}

Result<void> persist(OutputReservation reservation) {
  if (auto moved = reservation.file.persist(reservation.destination); !moved) {
    return fail("Could not save " + utf8_text(reservation.destination) + ": " + moved.error());
  }
  return {};
}

bool same_output_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(utf8_text(a)) == components(utf8_text(b));
}

Result<void> print_json(std::ostream& out, const json::Record& record) {
  // Cleared first, so that a value left by an earlier call is not reported as this write's error.
  errno = 0;
  out << json::dump(record, json::Layout::indented) << '\n';
  out.flush();
  if (!out) {
    // Saved before other calls can change errno; the stream is then cleared so that it can be used
    // again.
    const int error = errno;
    out.clear();
    return fail(error != 0 ? std::generic_category().message(error) : std::string("failed to write whole buffer"));
  }
  return {};
}

Result<std::uint64_t> unix_time() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // The raw count is tested because conversion to seconds truncates towards zero: half a second
  // before 1970 would become 0.
  if (since_epoch.count() < 0) return fail("The system clock is set before 1970-01-01 00:00:00 UTC");
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace zirtavo
