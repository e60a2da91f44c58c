// SipHash-1-3 with a 128-bit key: a streaming 64-bit hash for digests that only need to be
// stable within one build (change digests, binding keys). Zero keys are the usual choice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora {

class SipHasher13 {
public:
    explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

    // Feeds the bytes in order; any split of one byte sequence gives the same digest.
    void write(const void* data, std::size_t size) noexcept;
    void write(std::span<const std::uint8_t> bytes) noexcept { write(bytes.data(), bytes.size()); }

    // The digest of everything fed so far; the hasher keeps running.
    std::uint64_t finish() const noexcept;

private:
    // One message word through the compression round.
    void compress(std::uint64_t word) noexcept;

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;     // bytes not yet forming a whole word, little-endian
    std::size_t tail_size_ = 0;  // 0..7
    std::size_t length_ = 0;     // bytes fed so far
};

}  // namespace velmora
