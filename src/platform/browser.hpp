#pragma once
// Opening an address in the user's default web browser.

#include <string>

#include "core/result.hpp"

namespace zirtavo::platform {

// Asks the system to open `address` with the user's default browser and waits
// until the system's opener has answered (not until the browser has ended). The opener shares
// no descriptor of this program but its standard streams, and on Linux it runs in a session
// of its own, so a Ctrl-C in this program's console does not reach the browser it starts. The
// error is a French text for the dashboard's failure line.
// The address holds the launch secret and the opener's arguments are visible to other local
// users; the server refuses every connection of another user's program, so the secret gives
// them nothing.
Result<void> open_in_browser(const std::string& address);

}  // namespace zirtavo::platform
