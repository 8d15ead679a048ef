#pragma once
// The `ui` command: the dashboard server from start-up to quit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>

#include "core/result.hpp"
#include "report/host.hpp"

namespace zirtavo::web {

struct UiOptions {
  bool installers = false;  // open the installers page instead of the dashboard
  bool no_open = false;     // print the address only; no launch link, no browser
  std::uint16_t port = 0;   // 0: a free port
  // The folder where each dashboard run or check writes its journal.
  std::optional<std::filesystem::path> journal;
};

// Serves the dashboard on 127.0.0.1 until POST /api/quit or Ctrl-C, then returns 0. Prints
// "Zirtavo Check  " and the dashboard address on `out` once listening. A failure to start
// (port in use, no random source, no Ctrl-C handler) is returned before anything is printed.
// `err` receives the browser-opening failure line, possibly from another thread and possibly
// after `serve` has returned, so it must be a stream that lives as long as the process
// (standard error).
Result<int> serve(const Host& host, const UiOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zirtavo::web
