// The engine's 128-bit content hasher and the cell that memoizes a content hash.
//
// KEHasher is a streaming XXH3-128 hasher: feeding bytes in any split gives the same digest as
// hashing their concatenation at once with the same seed, and finishing does not reset it. Hash
// families keep apart by seed. Values feed themselves in one fixed encoding (little-endian
// integers at their own width, lengths and enumeration indices as 64-bit words, texts as their
// bytes plus 0xFF, floats canonicalised so -0.0 feeds like +0.0 and every NaN alike).
//
// MemoizedHash keeps a computed hash until it is invalidated. Each invalidation starts a new
// generation; a hash whose computation began in an earlier generation is handed to its caller
// but never stored, so a value hashed before a change can not outlive the change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

namespace kestrel {

__extension__ using Hash128 = unsigned __int128;

class KEHasher {
public:
    // Seed 0.
    KEHasher();
    static KEHasher with_seed(std::uint64_t seed);

    KEHasher(const KEHasher& other);
    KEHasher& operator=(const KEHasher& other);
    KEHasher(KEHasher&&) noexcept;
    KEHasher& operator=(KEHasher&&) noexcept;
    ~KEHasher();

    std::uint64_t seed() const noexcept { return seed_; }

    // Feeds the bytes in order; an empty sequence changes nothing.
    void write(const void* data, std::size_t size);
    void write(std::span<const std::uint8_t> bytes) { write(bytes.data(), bytes.size()); }

    // The digest of everything fed so far; the hasher keeps its state.
    Hash128 finish_u128() const;

    // Encoding helpers (little-endian at the value's own width).
    void write_u8(std::uint8_t v) { write(&v, 1); }
    void write_bool(bool v) { write_u8(v ? 1 : 0); }
    void write_u16(std::uint16_t v);
    void write_u32(std::uint32_t v);
    void write_i32(std::int32_t v) { write_u32(static_cast<std::uint32_t>(v)); }
    void write_u64(std::uint64_t v);
    void write_i64(std::int64_t v) { write_u64(static_cast<std::uint64_t>(v)); }
    // A length or an enumeration index: one 64-bit word.
    void write_usize(std::size_t v) { write_u64(static_cast<std::uint64_t>(v)); }
    // The 32-bit pattern of (x + 0.0), every NaN as 0x7FC00000.
    void write_f32(float v);
    // The text's bytes, then 0xFF.
    void write_str(std::string_view text);

private:
    struct State;
    explicit KEHasher(std::uint64_t seed);
    std::uint64_t seed_ = 0;
    std::unique_ptr<State> state_;
};

class MemoizedHash {
public:
    MemoizedHash() = default;
    // A copy carries the stored hash (its content is copied with it) in a fresh generation.
    MemoizedHash(const MemoizedHash& other);
    MemoizedHash& operator=(const MemoizedHash& other);

    // Empties the cell and starts a new generation.
    void invalidate();

    // The stored hash, if any.
    std::optional<Hash128> stored() const;

    // The stored hash; when there is none, computes it with `compute` (mutex released), then
    // stores it unless the cell was invalidated meanwhile. Two callers that find the cell empty
    // may both compute; the later store wins.
    template <class Compute>
    Hash128 get_or_compute(Compute&& compute) const {
        std::uint64_t generation;
        {
            std::lock_guard lock(mutex_);
            if (value_) return *value_;
            generation = generation_;
        }
        Hash128 hash = compute();
        {
            std::lock_guard lock(mutex_);
            if (generation_ == generation) value_ = hash;
        }
        return hash;
    }

private:
    mutable std::mutex mutex_;
    mutable std::optional<Hash128> value_;  // guarded by mutex_
    std::uint64_t generation_ = 0;
};

}  // namespace kestrel
