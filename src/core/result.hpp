#pragma once
// The result type every module returns across its boundary: the value, or the message
// that the user will see unchanged.

#include <string>

#include <tl/expected.hpp>

namespace zirtavo {

using Message = std::string;

template <class T>
using Result = tl::expected<T, Message>;

// The failure half of a Result, for `return fail("...")`.
inline tl::unexpected<Message> fail(Message message) { return tl::unexpected<Message>(std::move(message)); }

}  // namespace zirtavo
