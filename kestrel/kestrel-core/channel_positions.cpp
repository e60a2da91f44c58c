/*
 * Implements channel layouts and the split lists that route source channels to positions. A layout
 * is a row of slots, each holding a position or dead, and the validators apply different rules to
 * the same row depending on whether it serves as a mask, as planar planes or as interleaved lanes.
 * Split lists are built through factories that check their entries, and are then turned into
 * layouts either by target position or by source channel. Throughout, position codes start at 1
 * while slots and source indices start at 0, hence the recurring offset of one.
 */
#include "kestrel/kestrel-core/channel_positions.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/json/write.hpp"
#include "kestrel/kestrel-core/hasher.hpp"

namespace kestrel {

namespace {

// Indexed by code - 1, so the order must follow the enum; write_position relies on there being ten
// names.
constexpr std::array<const char*, 10> kPositionNames = {"L",  "R",   "C",   "LFE", "LS",
                                                        "RS", "LRS", "RRS", "LTM", "RTM"};

}  // namespace

std::string debug(ChannelPosition p) {
    std::uint8_t code = code_of(p);
    // Testing for code 0 first matters, because code - 1 would otherwise index before the table.
    // Code 9 gives "LTM", code 11 gives "CHANNEL_POSITION_11".
    if (code >= 1 && code <= kPositionNames.size()) return kPositionNames[code - 1];
    return fmt::format("CHANNEL_POSITION_{}", code);
}

// ----------------------------------------------------------- ChannelPositions

ChannelPositions ChannelPositions::from_live(const std::vector<ChannelPosition>& positions) {
    std::vector<Slot> slots(positions.begin(), positions.end());
    return ChannelPositions(std::move(slots));
}

std::size_t ChannelPositions::live_count() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.has_value(); }));
}

std::vector<ChannelPosition> ChannelPositions::get_live_positions() const {
    std::vector<ChannelPosition> out;
    for (const Slot& s : slots_) {
        if (s) out.push_back(*s);
    }
    return out;
}

// Dead slots in the other layout ask for nothing, so an empty or wholly dead one is contained in
// any layout. Slot order and repeats are ignored: [R, L] contains [L, _, L].
bool ChannelPositions::contains_all_live(const ChannelPositions& other) const {
    for (const Slot& wanted : other.slots_) {
        if (!wanted) continue;
        if (std::find(slots_.begin(), slots_.end(), wanted) == slots_.end()) return false;
    }
    return true;
}

// Dead slots pass, so [L, _, C] is indexed and so is an empty layout, while [R, L] fails at slot
// 0.
bool ChannelPositions::is_position_indexed() const noexcept {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] && static_cast<std::size_t>(code_of(*slots_[i])) != i + 1) return false;
    }
    return true;
}

// Only live slots can clash: [L, _, L] fails, while any number of dead slots is fine.
KestrelResult<void> ChannelPositions::validate_mask() const {
    // One flag for each value a one-byte code can take, so the lookup needs no range check.
    std::array<bool, 256> seen{};
    for (const Slot& s : slots_) {
        if (!s) continue;
        std::uint8_t code = code_of(*s);
        if (seen[code]) {
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, "kestrel_core::types::channel_positions::ChannelPositions::validate_mask",
                fmt::format("mask {} lands {} from two slots; landing two channels on one position is "
                            "a sum — author it on the mixer",
                            debug(), kestrel::debug(*s))));
        }
        seen[code] = true;
    }
    return {};
}

// A layout may be narrower than the plane count but not wider: [L, R] fits 8 planes. Dead planes
// are allowed as long as each live one sits at its own index.
KestrelResult<void> ChannelPositions::validate_planar(std::uint64_t plane_count) const {
    if (slots_.size() > plane_count) {
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, "kestrel_core::types::channel_positions::ChannelPositions::validate_planar",
            fmt::format("planar layout {} spans {} slots, overflowing the {}-wide pin", debug(),
                        slots_.size(), plane_count)));
    }
    if (!is_position_indexed()) {
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, "kestrel_core::types::channel_positions::ChannelPositions::validate_planar",
            fmt::format("planar layout {} is not position-indexed; plane p carries the position of "
                        "index p",
                        debug())));
    }
    return {};
}

// Stricter than the planar check on width, which must match exactly, and on dead lanes, which are
// refused. Order is free, so [R, L] passes for 2 channels, and repeated positions are not looked
// for here.
KestrelResult<void> ChannelPositions::validate_interleaved(std::uint64_t channel_count) const {
    if (live_count() != slots_.size()) {
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, "kestrel_core::types::channel_positions::ChannelPositions::validate_interleaved",
            fmt::format("interleaved layout {} has a dead lane; every interleaved lane carries a "
                        "position",
                        debug())));
    }
    if (slots_.size() != channel_count) {
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, "kestrel_core::types::channel_positions::ChannelPositions::validate_interleaved",
            fmt::format("interleaved layout {} has {} lanes, not the pin's {} channels", debug(),
                        slots_.size(), channel_count)));
    }
    return {};
}

// The order of the codes does not matter and repeats collapse into one slot: R and LFE give width
// 4 and [_, R, _, LFE]. An empty list, or one holding only code 0, gives no slots.
ChannelPositions ChannelPositions::position_indexed(const std::vector<ChannelPosition>& codes) {
    std::size_t width = 0;
    for (ChannelPosition p : codes) width = std::max<std::size_t>(width, code_of(p));
    std::vector<Slot> slots(width);
    for (ChannelPosition p : codes) {
        std::uint8_t code = code_of(p);
        if (code == 0) continue;  // not a position: there is no slot before the first
        slots[code - 1] = p;
    }
    return ChannelPositions(std::move(slots));
}

KestrelResult<ChannelPositions> ChannelPositions::default_for_count(std::uint64_t channel_count) {
    // This range must match the one in default_layout, whose null result for other counts would be
    // dereferenced below.
    if (channel_count < 1 || channel_count > kMaxChannelPositions) {
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, "kestrel_core::types::channel_positions::ChannelPositions::default_for_count",
            fmt::format("cannot infer a default channel layout for {} channels (must be 1–{})", channel_count,
                        kMaxChannelPositions)));
    }
    return *default_layout(channel_count);
}

const ChannelPositions* ChannelPositions::default_layout(std::uint64_t channel_count) {
    // Initialised once, on the first call, even when several threads arrive together. The array is
    // const and never rebuilt, so returned pointers stay valid and can be shared between threads.
    static const std::array<ChannelPositions, kMaxChannelPositions> layouts = [] {
        std::array<ChannelPositions, kMaxChannelPositions> made;
        for (std::size_t count = 1; count <= made.size(); ++count) {
            std::vector<Slot> slots;
            slots.reserve(count);
            for (std::size_t code = 1; code <= count; ++code)
                slots.emplace_back(position_from_code(static_cast<std::uint8_t>(code)));
            // Entry n - 1 holds the layout for n channels, so count 3 gives [L, R, C] at index 2.
            made[count - 1] = ChannelPositions(std::move(slots));
        }
        return made;
    }();
    if (channel_count < 1 || channel_count > kMaxChannelPositions) return nullptr;
    return &layouts[channel_count - 1];
}

std::string ChannelPositions::debug() const {
    std::string out = "[";
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (i > 0) out += ", ";
        // The qualification is needed because the member debug() hides the free function of that
        // name.
        out += slots_[i] ? kestrel::debug(*slots_[i]) : std::string("_");
    }
    out += "]";
    return out;
}

// The slot count goes first, then a tag per slot, followed by the code only when the slot is live:
// [L, _] is written as 2, 1, code 1, 0. Changing the order or the widths changes the hash of every
// layout.
void ChannelPositions::hash(KEHasher& hasher) const {
    hasher.write_usize(slots_.size());
    for (const Slot& s : slots_) {
        if (!s) {
            hasher.write_u64(0);
        } else {
            hasher.write_u64(1);
            hasher.write_u8(code_of(*s));
        }
    }
}

// ----------------------------------------------------------- ChannelSplitList

KestrelResult<ChannelSplitList> ChannelSplitList::from_entries(std::vector<ChannelSplitEntry> entries) {
    // Only the upper bound is checked, so repeated indices and positions survive. The bound also
    // keeps to_mask at 32 slots or fewer.
    for (const ChannelSplitEntry& e : entries) {
        if (e.source_index >= kMaxChannelPositions) {
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, "kestrel_core::types::channel_split::ChannelSplitList::new",
                fmt::format("input channel index {} is outside the {} indexable channels (0–{})",
                            e.source_index, kMaxChannelPositions, kMaxChannelPositions - 1)));
        }
    }
    return ChannelSplitList(std::move(entries));
}

namespace {

KestrelError index_out_of_bounds(std::uint64_t index) {
    return KESTREL_ERROR(InvalidArgument, "kestrel_core::types::channel_split::ChannelSplitList::new",
                         fmt::format("input channel index {} is outside the {} indexable channels (0–{})",
                                     index, kMaxChannelPositions, kMaxChannelPositions - 1));
}

void write_position(velmora::json::Writer& out, ChannelPosition p) {
    const std::uint8_t code = code_of(p);
    // Codes outside the name table go out as plain numbers, so the "CHANNEL_POSITION_" text of
    // debug() never reaches the JSON.
    if (code >= 1 && code <= 10) {
        out.string(debug(p));
    } else {
        out.u64(code);
    }
}

}  // namespace

KestrelResult<ChannelSplitList> ChannelSplitList::create(std::vector<ChannelSplitEntry> entries) {
    // One bit per source index; 32 bits suffice because larger indices are rejected before the
    // shift.
    std::uint32_t seen_index = 0;
    std::vector<bool> seen_position(256, false);
    for (const ChannelSplitEntry& e : entries) {
        // Must stay ahead of the shift below, since shifting a 32-bit value by 32 or more is
        // undefined.
        if (e.source_index >= kMaxChannelPositions)
            return std::unexpected(index_out_of_bounds(e.source_index));
        const std::uint32_t bit = std::uint32_t{1} << e.source_index;
        if (seen_index & bit) {
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, "kestrel_core::types::channel_split::ChannelSplitList::new",
                fmt::format(
                    "input channel index {} is paired twice; a within-list duplicate is an upmix — the "
                    "mixer's job, never the split list's",
                    e.source_index)));
        }
        // With (0, L) then (1, L), the second pair passes the index test and fails here.
        if (seen_position[code_of(e.position)]) {
            return std::unexpected(KESTREL_ERROR(
                InvalidArgument, "kestrel_core::types::channel_split::ChannelSplitList::new",
                fmt::format(
                    "output position {} is paired twice; two channels onto one position is a sum — the "
                    "mixer's job, never the split list's",
                    debug(e.position))));
        }
        seen_index |= bit;
        seen_position[code_of(e.position)] = true;
    }
    return ChannelSplitList(std::move(entries));
}

KestrelResult<ChannelSplitList> ChannelSplitList::create(ChannelSplitEntry entry) {
    if (entry.source_index >= kMaxChannelPositions)
        return std::unexpected(index_out_of_bounds(entry.source_index));
    return ChannelSplitList({entry});
}

void ChannelSplitList::write_json(velmora::json::Writer& out) const {
    out.begin_array();
    for (const ChannelSplitEntry& e : entries_) {
        out.begin_array();
        out.u64(e.source_index);
        write_position(out, e.position);
        out.end_array();
    }
    out.end_array();
}

void ChannelPositions::write_json(velmora::json::Writer& out) const {
    out.begin_array();
    for (const Slot& slot : slots_) {
        if (slot) {
            write_position(out, *slot);
        } else {
            out.null();
        }
    }
    out.end_array();
}

// Builds (0, L), (1, R) and so on. Indices and positions are distinct by construction, so the
// checks in create() are not repeated.
KestrelResult<ChannelSplitList> ChannelSplitList::identity_for_count(std::uint64_t channel_count) {
    if (channel_count < 1 || channel_count > kMaxChannelPositions) {
        return std::unexpected(KESTREL_ERROR(
            InvalidArgument, "kestrel_core::types::channel_split::ChannelSplitList::identity_for_count",
            fmt::format("cannot derive an identity split list for {} channels (must be 1–{})", channel_count,
                        kMaxChannelPositions)));
    }
    std::vector<ChannelSplitEntry> entries;
    entries.reserve(channel_count);
    for (std::uint64_t i = 0; i < channel_count; ++i) {
        entries.push_back({i, position_from_code(static_cast<std::uint8_t>(i + 1))});
    }
    return ChannelSplitList(std::move(entries));
}

// Source indices are dropped here: (0, R), (1, L) gives [L, R], whereas to_mask gives [R, L].
ChannelPositions ChannelSplitList::to_output_positions() const {
    std::vector<ChannelPosition> positions;
    positions.reserve(entries_.size());
    for (const ChannelSplitEntry& e : entries_) positions.push_back(e.position);
    return ChannelPositions::position_indexed(positions);
}

ChannelPositions ChannelSplitList::to_mask() const {
    // Width is the highest source index plus one: (0, L), (2, C) needs three slots and gives [L,
    // _, C]. No entries means no slots.
    std::uint64_t width = 0;
    for (const ChannelSplitEntry& e : entries_) width = std::max(width, e.source_index + 1);
    std::vector<ChannelPositions::Slot> slots(static_cast<std::size_t>(width));
    // Writing in list order makes a later entry for the same index replace an earlier one, which
    // can happen with lists from from_entries.
    for (const ChannelSplitEntry& e : entries_) slots[static_cast<std::size_t>(e.source_index)] = e.position;
    while (!slots.empty() && !slots.back()) slots.pop_back();
    return ChannelPositions(std::move(slots));
}

}  // namespace kestrel
