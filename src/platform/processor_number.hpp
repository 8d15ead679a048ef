#pragma once
// The logical processor that the calling thread is running on at this moment. Threads are not
// pinned, so the answer is only a fact about the instant of the call: a verifier reads it when
// it detects an error, to tell which processor computed the wrong result.

#include <cstdint>
#include <optional>

namespace zirtavo::platform {

// Numbered from 0 across the whole machine; nothing when the system cannot tell.
std::optional<std::uint32_t> current_logical_processor();

}  // namespace zirtavo::platform
