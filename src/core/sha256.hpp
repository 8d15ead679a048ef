#pragma once
// SHA-256 (FIPS 180-4) of a byte string, for short identifiers of our own documents: the
// report id is the start of the hash of the report's JSON text, so that anyone can match a
// printed page to its JSON file with a standard hashing tool.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zirtavo {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// The hash as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace zirtavo
