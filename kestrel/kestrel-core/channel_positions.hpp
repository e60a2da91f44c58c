// Speaker positions of multichannel audio, channel layouts (ChannelPositions) with their checks,
// and the channel splitter's split lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/kestrel-core/error.hpp"

namespace velmora::json {
class Writer;
}

namespace kestrel {

class KEHasher;

// A position code. Codes 1 to 10 have names; codes 11 and up are unnamed positions (the system
// uses codes up to 32); code 0 is not a position.
enum class ChannelPosition : std::uint8_t {
    L = 1,
    R = 2,
    C = 3,
    LFE = 4,
    LS = 5,
    RS = 6,
    LRS = 7,
    RRS = 8,
    LTM = 9,
    RTM = 10,
};

// The widest layout the engine handles (the fixed bed width).
inline constexpr std::uint64_t kMaxChannelPositions = 32;

constexpr std::uint8_t code_of(ChannelPosition p) noexcept { return static_cast<std::uint8_t>(p); }
constexpr ChannelPosition position_from_code(std::uint8_t code) noexcept {
    return static_cast<ChannelPosition>(code);
}

// "L" ... "RTM" for codes 1 to 10, else "CHANNEL_POSITION_<code>".
std::string debug(ChannelPosition p);

// An ordered list of slots, each live (one position) or dead.
class ChannelPositions {
public:
    using Slot = std::optional<ChannelPosition>;

    ChannelPositions() = default;
    explicit ChannelPositions(std::vector<Slot> slots) : slots_(std::move(slots)) {}
    // Every position live, in the given order.
    static ChannelPositions from_live(const std::vector<ChannelPosition>& positions);

    const std::vector<Slot>& slots() const noexcept { return slots_; }
    std::size_t slot_count() const noexcept { return slots_.size(); }

    std::size_t live_count() const noexcept;
    std::vector<ChannelPosition> get_live_positions() const;
    // Every live position of `other` is live somewhere in this layout.
    bool contains_all_live(const ChannelPositions& other) const;
    // Every live slot i holds the code i + 1.
    bool is_position_indexed() const noexcept;

    KestrelResult<void> validate_mask() const;
    KestrelResult<void> validate_planar(std::uint64_t plane_count) const;
    KestrelResult<void> validate_interleaved(std::uint64_t channel_count) const;

    // Slot (code - 1) live for every code in the list; as many slots as the largest code.
    // Code 0 names no slot and is skipped.
    static ChannelPositions position_indexed(const std::vector<ChannelPosition>& codes);
    // Codes 1 to n for 1 <= n <= 32.
    static KestrelResult<ChannelPositions> default_for_count(std::uint64_t channel_count);
    // The same layout, made once and kept for the program's life; null for another count. For the
    // hooks that read a default layout for every buffer they make.
    static const ChannelPositions* default_layout(std::uint64_t channel_count);

    // "[L, R, _, LFE]"
    std::string debug() const;
    // A list of optional one-byte codes.
    void hash(KEHasher& hasher) const;
    // One element per slot: a position 1 to 10 by its name ("L"), any other by its number, a dead
    // slot as null.
    void write_json(velmora::json::Writer& out) const;

    friend bool operator==(const ChannelPositions&, const ChannelPositions&) = default;

private:
    std::vector<Slot> slots_;
};

struct ChannelSplitEntry {
    std::uint64_t source_index = 0;  // the split input's channel, from 0
    ChannelPosition position = ChannelPosition::L;

    friend bool operator==(const ChannelSplitEntry&, const ChannelSplitEntry&) = default;
};

// Which input channel of a channel splitter feeds which output position.
class ChannelSplitList {
public:
    ChannelSplitList() = default;
    // Source indices must lie below 32; an index may appear more than once (the mask keeps the
    // last entry for it).
    static KestrelResult<ChannelSplitList> from_entries(std::vector<ChannelSplitEntry> entries);
    // The checked list: every index below 32, each index and each position at most once; the first
    // failing pair, in list order, ends construction.
    static KestrelResult<ChannelSplitList> create(std::vector<ChannelSplitEntry> entries);
    // A one-pair list; only the index bound is checked.
    static KestrelResult<ChannelSplitList> create(ChannelSplitEntry entry);
    static KestrelResult<ChannelSplitList> identity_for_count(std::uint64_t channel_count);

    const std::vector<ChannelSplitEntry>& entries() const noexcept { return entries_; }

    // The position-indexed layout of the entries' positions.
    ChannelPositions to_output_positions() const;
    // Slot i carries the position fed by source channel i; trailing dead slots dropped.
    ChannelPositions to_mask() const;

    // [[0, "L"], [1, "R"]]: each pair as the input index, then the position as in ChannelPositions.
    void write_json(velmora::json::Writer& out) const;

    friend bool operator==(const ChannelSplitList&, const ChannelSplitList&) = default;

private:
    explicit ChannelSplitList(std::vector<ChannelSplitEntry> entries) : entries_(std::move(entries)) {}
    std::vector<ChannelSplitEntry> entries_;
};

}  // namespace kestrel
