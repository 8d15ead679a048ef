#pragma once
// Opening an address in the user's default web browser.

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace zirtavo::platform {

// What the system's opener is given to reach an address that holds a secret. Where any local
// user can read the arguments of every process (Linux: /proc/<pid>/cmdline), the address must
// not be one of them: the opener gets the path of a small page that sends the browser on to
// the address, readable by the user alone (mode 0600) in a folder of its own (mode 0700) under
// the temporary directory; both are removed when the handoff is dropped. On Windows, where
// another user cannot read a process's command line without administrator rights and the
// handler of a page file need not be a browser, the opener gets the address itself.
class BrowserHandoff {
 public:
  // The error is a French text for the dashboard's failure line.
  static Result<BrowserHandoff> prepare(const std::string& address);

  BrowserHandoff(BrowserHandoff&& other) noexcept;
  BrowserHandoff& operator=(BrowserHandoff&& other) noexcept;
  BrowserHandoff(const BrowserHandoff&) = delete;
  BrowserHandoff& operator=(const BrowserHandoff&) = delete;
  ~BrowserHandoff();

  // The opener's one argument: the page's path, or the address.
  const std::string& argument() const { return argument_; }

 private:
  BrowserHandoff(std::string argument, std::filesystem::path folder);
  void remove() noexcept;

  std::string argument_;
  // The private folder that holds the page; empty when nothing was written.
  std::filesystem::path folder_;
};

// Asks the system to open `argument` (a handoff's) with the user's default browser and waits
// until the system's opener has answered (not until the browser has ended). The opener shares
// no descriptor of this program but its standard streams, and on Linux it runs in a session
// of its own, so a Ctrl-C in this program's console does not reach the browser it starts. The
// error is a French text for the dashboard's failure line.
Result<void> open_in_browser(const std::string& argument);

}  // namespace zirtavo::platform
