#pragma once
// Opening an address in the user's default web browser.

#include <string>

#include "core/result.hpp"

namespace zirtavo::platform {

// Asks the system to open `address` with the user's default browser and waits until the
// system's opener has answered (not until the browser has ended). The error is a French
// text for the dashboard's failure line.
Result<void> open_in_browser(const std::string& address);

}  // namespace zirtavo::platform
