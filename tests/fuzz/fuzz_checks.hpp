#pragma once
// What every reader's outcome must satisfy whatever its input: a refusal is one message that
// names its place, and shows as one line once made safe for the terminal.

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_text.hpp"

namespace zirtavo::fuzz {

// Ends the run (libFuzzer then saves the input) when `condition` is false.
inline void require(bool condition) {
  if (!condition) std::abort();
}

inline void check_reader_message(const std::string& message) {
  require(message.find(" at line ") != std::string::npos);
  require(message.find(" column ") != std::string::npos);
  require(json::one_line(message).find('\n') == std::string::npos);
  require(json::is_valid_utf8(json::one_line(message)));
}

}  // namespace zirtavo::fuzz
