#include "platform/browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <vector>

extern char** environ;

namespace zirtavo::platform {

// xdg-open picks the desktop's default browser. It is started directly with the address as
// its one argument, never through a shell, so no character of the address is interpreted.
// Its standard input and output go to /dev/null: standard output belongs to the program's
// own printed line, and a browser that xdg-open starts may keep inherited descriptors open.
Result<void> open_in_browser(const std::string& address) {
  posix_spawn_file_actions_t actions;
  if (const int code = posix_spawn_file_actions_init(&actions); code != 0) {
    return fail("Impossible de lancer xdg-open (" + std::system_category().message(code) + ").");
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  std::string program = "xdg-open";
  std::string argument = address;
  std::vector<char*> argv{program.data(), argument.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return fail("Impossible de lancer xdg-open (" + std::system_category().message(spawned) + ").");
  }

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return fail("Impossible d’attendre xdg-open (" + std::system_category().message(errno) + ").");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) {
    return fail("Le système a refusé l’ouverture (signal " + std::to_string(WTERMSIG(status)) + ").");
  }
  return fail("Le système a refusé l’ouverture (" + std::to_string(WEXITSTATUS(status)) + ").");
}

}  // namespace zirtavo::platform
