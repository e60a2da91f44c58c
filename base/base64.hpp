// Base64 in the one strict form plug-in states are stored in, shared by the workstation's
// documents and the engine's plug-in hosts.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding). The writer always
// pads to a multiple of four characters.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Strict reader: only the exact form the writer produces is accepted. The
// length must be a multiple of four, padding present and correct, no other
// character (white space included) anywhere, and the unused low bits of the
// last data character zero. An empty text is an empty byte string.
// Refusals name the fault: "invalid character '!' at offset 3" (a byte outside
// printable ASCII as "byte 0x0a"), "invalid length 5 (not a multiple of 4)",
// "invalid padding at offset 6", "unused bits set at offset 2".
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace velmora
