/*
 * Encoding packs three bytes into a 24-bit number and cuts it into four 6-bit alphabet indexes;
 * decoding reverses this through a table built at compile time. The decoder checks characters
 * first, then the length, then the leftover bits of the last group, so a text with several faults
 * is refused for the earliest check that fails.
 */
#include "base/base64.hpp"

#include <array>

#include <fmt/core.h>

namespace velmora {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> make_table() {
    std::array<std::int8_t, 256> t{};
    // -1 marks a byte outside the alphabet, '=' included; zero would not do, as it is the value of
    // 'A'.
    for (auto& v : t) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return t;
}

constexpr auto kTable = make_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The missing bytes count as zero bits: the single byte 0x4D gives indexes 19 and 16,
        // hence "TQ==".
        const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    if (text.empty()) return out;
    auto bad_character = [&](std::size_t offset) {
        const auto c = static_cast<unsigned char>(text[offset]);
        if (c >= 0x21 && c < 0x7f)
            return std::unexpected(fmt::format("invalid character '{}' at offset {}", text[offset], offset));
        return std::unexpected(fmt::format("invalid character byte 0x{:02x} at offset {}", c, offset));
    };
    // The first character outside the alphabet (padding counts only at the very end) is the fault
    // named, whatever else is wrong.
    const std::size_t padded = text.size() % 4 == 0 && text.ends_with("==")  ? 2
                               : text.size() % 4 == 0 && text.ends_with('=') ? 1
                                                                             : 0;
    // Stops before the accepted padding, so a '=' met here is misplaced: "T===" has two accepted
    // and fails at offset 1.
    for (std::size_t i = 0; i + padded < text.size(); ++i)
        if (kTable[static_cast<unsigned char>(text[i])] < 0) {
            if (text[i] == '=') return std::unexpected(fmt::format("invalid padding at offset {}", i));
            return bad_character(i);
        }
    if (text.size() % 4 != 0)
        return std::unexpected(fmt::format("invalid length {} (not a multiple of 4)", text.size()));
    out.reserve(text.size() / 4 * 3);
    const std::size_t groups = text.size() / 4;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::string_view q = text.substr(g * 4, 4);
        const std::size_t pad = g + 1 == groups ? padded : 0;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // Shifts for padding places too, so the data bits end up where a full group has them.
            n <<= 6;
            if (k < 4 - pad) n |= static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(q[k])]);
        }
        const std::size_t last_data = g * 4 + 3 - pad;
        // One byte fills only the top 8 of 24 bits, two bytes the top 16. "TR==" decodes to
        // 0x4D1000, whose low 16 bits are not zero, so it is refused at offset 1; otherwise it
        // would yield the same byte as "TQ==".
        if ((pad == 2 && (n & 0xFFFF) != 0) || (pad == 1 && (n & 0xFF) != 0))
            return std::unexpected(fmt::format("unused bits set at offset {}", last_data));
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    }
    return out;
}

}  // namespace velmora
