#include "base/siphash.hpp"

#include <bit>
#include <cstring>

namespace velmora {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

// Inlined: every word of every digest goes through it, and the state stays in registers then.
[[gnu::always_inline]] inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2,
                                         std::uint64_t& v3) noexcept {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

// Eight bytes as a little-endian word, whatever the host's order.
std::uint64_t load_le64(const std::uint8_t* bytes) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull) {}

void SipHasher13::write(const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    length_ += size;
    auto take_byte = [&](std::uint8_t byte) {
        tail_ |= std::uint64_t{byte} << (8 * tail_size_);
        if (++tail_size_ == 8) {
            compress(tail_);
            tail_ = 0;
            tail_size_ = 0;
        }
    };
    // Bytes that complete a word begun by an earlier write go in one by one; the whole words after
    // them are read straight from the input, and what is left waits in the tail.
    for (; tail_size_ != 0 && size != 0; ++bytes, --size) take_byte(*bytes);
    if (size >= 8) {
        std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
        for (; size >= 8; bytes += 8, size -= 8) {
            const std::uint64_t word = load_le64(bytes);
            v3 ^= word;
            round(v0, v1, v2, v3);
            v0 ^= word;
        }
        v0_ = v0;
        v1_ = v1;
        v2_ = v2;
        v3_ = v3;
    }
    for (; size != 0; ++bytes, --size) take_byte(*bytes);
}

void SipHasher13::compress(std::uint64_t word) noexcept {
    v3_ ^= word;
    round(v0_, v1_, v2_, v3_);
    v0_ ^= word;
}

std::uint64_t SipHasher13::finish() const noexcept {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const std::uint64_t b = (static_cast<std::uint64_t>(length_ & 0xff) << 56) | tail_;
    v3 ^= b;
    round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    round(v0, v1, v2, v3);
    round(v0, v1, v2, v3);
    round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace velmora
