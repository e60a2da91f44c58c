// Sixteen-byte identifiers (UUIDs, request ids) read as two 64-bit words, for the request path's
// lookups: a comparison in registers instead of a library call per test.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <utility>

namespace kestrel {

// Bytes 0-7 and bytes 8-15, each read little-endian.
inline std::pair<std::uint64_t, std::uint64_t> uuid_words(
    const std::array<std::uint8_t, 16>& bytes) noexcept {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, bytes.data(), 8);
    std::memcpy(&high, bytes.data() + 8, 8);
    if constexpr (std::endian::native == std::endian::big) {
        low = std::byteswap(low);
        high = std::byteswap(high);
    }
    return {low, high};
}

// Whether all 16 bytes are equal.
inline bool same_uuid(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b) noexcept {
    const auto [a_low, a_high] = uuid_words(a);
    const auto [b_low, b_high] = uuid_words(b);
    return ((a_low ^ b_low) | (a_high ^ b_high)) == 0;
}

// The bytewise order (bytes compared unsigned, byte 0 first), from each half read big-endian.
inline std::strong_ordering uuid_order(const std::array<std::uint8_t, 16>& a,
                                       const std::array<std::uint8_t, 16>& b) noexcept {
    auto word = [](const std::array<std::uint8_t, 16>& bytes, std::size_t at) {
        std::uint64_t value = 0;
        std::memcpy(&value, bytes.data() + at, 8);
        if constexpr (std::endian::native == std::endian::little) value = std::byteswap(value);
        return value;
    };
    if (const std::strong_ordering first = word(a, 0) <=> word(b, 0); first != 0) return first;
    return word(a, 8) <=> word(b, 8);
}

// For ordered maps keyed by a 16-byte identifier: the bytewise order without a library call.
struct UuidLess {
    bool operator()(const std::array<std::uint8_t, 16>& a,
                    const std::array<std::uint8_t, 16>& b) const noexcept {
        return uuid_order(a, b) < 0;
    }
};

}  // namespace kestrel
