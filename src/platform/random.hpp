#pragma once
// Random bytes from the operating system's generator, for file names and tokens.

#include <cstddef>
#include <span>
#include <string>

#include "core/result.hpp"

namespace zirtavo::platform {

// Fills `bytes` from the system's cryptographic generator.
Result<void> fill_random(std::span<std::byte> bytes);

// `length` characters drawn uniformly from A-Z, a-z and 0-9.
Result<std::string> random_alphanumeric(std::size_t length);

}  // namespace zirtavo::platform
