// Sixteen-byte identifiers (UUIDs, request ids) read as two 64-bit words, for the request path's
// lookups: a comparison in registers instead of a library call per test.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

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

// A map from a 16-byte identifier to a value for the few keys a node has (its output pins): the
// pairs side by side in one array, searched straight through, where a hashed map's lookup lands on
// a node of its own. Order of the pairs: that of their first adding, shifted up on erasure.
template <class Value>
class UuidFlatMap {
public:
    using value_type = std::pair<std::array<std::uint8_t, 16>, Value>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    iterator begin() noexcept { return pairs_.begin(); }
    iterator end() noexcept { return pairs_.end(); }
    const_iterator begin() const noexcept { return pairs_.begin(); }
    const_iterator end() const noexcept { return pairs_.end(); }
    std::size_t size() const noexcept { return pairs_.size(); }
    bool empty() const noexcept { return pairs_.empty(); }

    iterator find(const std::array<std::uint8_t, 16>& key) noexcept {
        iterator at = pairs_.begin();
        while (at != pairs_.end() && !same_uuid(at->first, key)) ++at;
        return at;
    }
    const_iterator find(const std::array<std::uint8_t, 16>& key) const noexcept {
        const_iterator at = pairs_.begin();
        while (at != pairs_.end() && !same_uuid(at->first, key)) ++at;
        return at;
    }
    // The key's value, a default one added for a key not here.
    Value& operator[](const std::array<std::uint8_t, 16>& key) {
        iterator at = find(key);
        if (at != pairs_.end()) return at->second;
        return pairs_.emplace_back(key, Value{}).second;
    }
    // How many pairs were taken out (0 or 1).
    std::size_t erase(const std::array<std::uint8_t, 16>& key) {
        iterator at = find(key);
        if (at == pairs_.end()) return 0;
        pairs_.erase(at);
        return 1;
    }
    void clear() noexcept { pairs_.clear(); }

private:
    std::vector<value_type> pairs_;
};

}  // namespace kestrel
