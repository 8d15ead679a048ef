#include "platform/browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace zirtavo::platform {
namespace {

std::string system_text(int code) { return std::system_category().message(code); }

std::string html_escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// A page that sends the browser on to `address` at once, without any script, with a link for
// a browser that does not follow the refresh.
std::string redirect_page(const std::string& address) {
  const std::string target = html_escaped(address);
  return "<!DOCTYPE html>\n"
         "<html lang=\"fr\">\n"
         "<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" + target + "\">\n"
         "<title>Zirtavo Check</title>\n"
         "</head>\n"
         "<body>\n"
         "<p><a href=\"" + target + "\">Zirtavo Check</a></p>\n"
         "</body>\n"
         "</html>\n";
}

Result<void> write_private_file(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(system_text(errno));
  // The creation mode went through the umask; the page must stay readable by its owner.
  int failure = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  std::size_t done = 0;
  while (failure == 0 && done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0) {
      if (errno != EINTR) failure = errno;
    } else {
      done += static_cast<std::size_t>(written);
    }
  }
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) return fail(system_text(failure));
  return {};
}

// The spawn attributes and file actions, destroyed whatever happens.
struct SpawnSetup {
  posix_spawnattr_t attributes{};
  posix_spawn_file_actions_t actions{};
  bool has_attributes = false;
  bool has_actions = false;

  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (has_actions) posix_spawn_file_actions_destroy(&actions);
    if (has_attributes) posix_spawnattr_destroy(&attributes);
  }

  // 0, or the first error: standard input and output on /dev/null, standard error shared, no
  // other descriptor, a new session, the default action for every signal and none blocked.
  int prepare() {
    if (const int code = posix_spawnattr_init(&attributes); code != 0) return code;
    has_attributes = true;
    if (const int code = posix_spawn_file_actions_init(&actions); code != 0) return code;
    has_actions = true;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    for (const int code : {posix_spawnattr_setflags(&attributes, flags), posix_spawnattr_setsigmask(&attributes, &none),
                           posix_spawnattr_setsigdefault(&attributes, &all),
                           posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0),
                           posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0),
                           posix_spawn_file_actions_addclosefrom_np(&actions, 3)}) {
      if (code != 0) return code;
    }
    return 0;
  }
};

}  // namespace

Result<BrowserHandoff> BrowserHandoff::prepare(const std::string& address) {
  const auto failure = [](const std::string& why) {
    return fail("Impossible de créer la page d’ouverture (" + why + ").");
  };
  std::error_code ec;
  std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
  if (ec) return failure(ec.message());
  temporary = std::filesystem::absolute(temporary, ec);
  if (ec) return failure(ec.message());
  std::string pattern = (temporary / "zirtavo-check-XXXXXX").string();
  // mkdtemp makes the folder with mode 0700 under a name no other user can have taken.
  if (::mkdtemp(pattern.data()) == nullptr) return failure(system_text(errno));
  BrowserHandoff handoff(std::string{}, std::filesystem::path(pattern));
  const std::filesystem::path page = handoff.folder_ / "zirtavo-check.html";
  if (auto written = write_private_file(page, redirect_page(address)); !written) return failure(written.error());
  handoff.argument_ = page.string();
  return handoff;
}

BrowserHandoff::BrowserHandoff(std::string argument, std::filesystem::path folder)
    : argument_(std::move(argument)), folder_(std::move(folder)) {}

BrowserHandoff::BrowserHandoff(BrowserHandoff&& other) noexcept
    : argument_(std::move(other.argument_)), folder_(std::exchange(other.folder_, {})) {}

BrowserHandoff& BrowserHandoff::operator=(BrowserHandoff&& other) noexcept {
  if (this != &other) {
    remove();
    argument_ = std::move(other.argument_);
    folder_ = std::exchange(other.folder_, {});
  }
  return *this;
}

BrowserHandoff::~BrowserHandoff() { remove(); }

void BrowserHandoff::remove() noexcept {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(folder_ / "zirtavo-check.html", ignored);
  std::filesystem::remove(folder_, ignored);
  folder_.clear();
}

// xdg-open picks the desktop's default browser. It is started directly with the argument as
// its one argument, never through a shell, so no character of it is interpreted. Its
// standard input and output go to /dev/null: standard output belongs to the program's own
// printed line, and a browser that xdg-open starts may keep inherited descriptors open.
Result<void> open_in_browser(const std::string& argument) {
  SpawnSetup setup;
  if (const int code = setup.prepare(); code != 0) {
    return fail("Impossible de lancer xdg-open (" + system_text(code) + ").");
  }
  std::string program = "xdg-open";
  std::string copy = argument;
  std::vector<char*> argv{program.data(), copy.data(), nullptr};
  pid_t child = 0;
  if (const int spawned = posix_spawnp(&child, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
      spawned != 0) {
    return fail("Impossible de lancer xdg-open (" + system_text(spawned) + ").");
  }

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return fail("Impossible d’attendre xdg-open (" + system_text(errno) + ").");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) {
    return fail("Le système a refusé l’ouverture (signal " + std::to_string(WTERMSIG(status)) + ").");
  }
  return fail("Le système a refusé l’ouverture (" + std::to_string(WEXITSTATUS(status)) + ").");
}

}  // namespace zirtavo::platform
