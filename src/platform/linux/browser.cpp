#include "platform/browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

extern char** environ;

namespace zirtavo::platform {
namespace {

std::string system_text(int code) { return std::system_category().message(code); }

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

// xdg-open picks the desktop's default browser. It is started directly with the address as
// its one argument, never through a shell, so no character of it is interpreted. Its
// standard input and output go to /dev/null: standard output belongs to the program's own
// printed line, and a browser that xdg-open starts may keep inherited descriptors open.
Result<void> open_in_browser(const std::string& address) {
  SpawnSetup setup;
  if (const int code = setup.prepare(); code != 0) {
    return fail("Impossible de lancer xdg-open (" + system_text(code) + ").");
  }
  std::string program = "xdg-open";
  std::string copy = address;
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
