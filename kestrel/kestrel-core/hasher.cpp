/*
 * Streams bytes into an XXH3 128-bit state and guards a cached digest with a mutex. Typed writes
 * first lay their value out as bytes in a fixed order, so a digest does not depend on the host's
 * byte order. Copying a hasher duplicates the running state, so a common prefix can be fed once
 * and continued in several ways.
 */
#include "kestrel/kestrel-core/hasher.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include <xxhash.h>

#include "base/error.hpp"

namespace kestrel {

struct KEHasher::State {
    XXH3_state_t* xxh = nullptr;
    State() : xxh(XXH3_createState()) {
        if (xxh == nullptr) velmora::invariant_broken("KEHasher: no memory for the XXH3 state");
    }
    ~State() { XXH3_freeState(xxh); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

KEHasher::KEHasher() : KEHasher(std::uint64_t{0}) {}

KEHasher::KEHasher(std::uint64_t seed) : seed_(seed), state_(std::make_unique<State>()) {
    XXH3_128bits_reset_withSeed(state_->xxh, seed);
}

KEHasher KEHasher::with_seed(std::uint64_t seed) { return KEHasher(seed); }

KEHasher::KEHasher(const KEHasher& other) : seed_(other.seed_), state_(std::make_unique<State>()) {
    XXH3_copyState(state_->xxh, other.state_->xxh);
}

KEHasher& KEHasher::operator=(const KEHasher& other) {
    if (this != &other) {
        seed_ = other.seed_;
        // A moved-from hasher has no state; assigning to it creates one again.
        if (!state_) state_ = std::make_unique<State>();
        XXH3_copyState(state_->xxh, other.state_->xxh);
    }
    return *this;
}

KEHasher::KEHasher(KEHasher&&) noexcept = default;
KEHasher& KEHasher::operator=(KEHasher&&) noexcept = default;
KEHasher::~KEHasher() = default;

void KEHasher::write(const void* data, std::size_t size) {
    // An empty view may carry a null pointer, which is not passed on.
    if (size == 0) return;
    XXH3_128bits_update(state_->xxh, data, size);
}

Hash128 KEHasher::finish_u128() const {
    XXH128_hash_t digest = XXH3_128bits_digest(state_->xxh);
    return (static_cast<Hash128>(digest.high64) << 64) | digest.low64;
}

void KEHasher::write_u16(std::uint16_t v) {
    std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    write(b, 2);
}

void KEHasher::write_u32(std::uint32_t v) {
    std::uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    write(b, 4);
}

void KEHasher::write_u64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    write(b, 8);
}

void KEHasher::write_f32(float v) {
    // Adding +0.0 turns -0.0 (0x80000000) into +0.0 (0x00000000) and leaves other numbers as they
    // are.
    std::uint32_t bits = std::isnan(v) ? 0x7FC00000u : std::bit_cast<std::uint32_t>(v + 0.0f);
    write_u32(bits);
}

void KEHasher::write_str(std::string_view text) {
    write(text.data(), text.size());
    // The end mark separates neighbouring texts: "ab", "c" and "a", "bc" would otherwise feed the
    // same bytes. UTF-8 never contains 0xFF.
    write_u8(0xFF);
}

MemoizedHash::MemoizedHash(const MemoizedHash& other) {
    std::lock_guard lock(other.mutex_);
    value_ = other.value_;
}

MemoizedHash& MemoizedHash::operator=(const MemoizedHash& other) {
    if (this == &other) return *this;
    // The two mutexes are held one after the other, never together, so threads assigning a to b
    // and b to a can't deadlock.
    std::optional<Hash128> copied;
    {
        std::lock_guard lock(other.mutex_);
        copied = other.value_;
    }
    std::lock_guard lock(mutex_);
    value_ = copied;
    // Stops a computation begun on the old content from overwriting the copied hash.
    ++generation_;
    return *this;
}

void MemoizedHash::invalidate() {
    std::lock_guard lock(mutex_);
    value_.reset();
    ++generation_;
}

std::optional<Hash128> MemoizedHash::stored() const {
    std::lock_guard lock(mutex_);
    return value_;
}

}  // namespace kestrel
