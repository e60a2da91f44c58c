// What changed per span since the realized graphs were last brought up to date: edits folded
// per span as they are recorded, geometry diffs between two intermediate forms, and the queries
// reconciliation asks to decide how much of a graph to touch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <variant>
#include <vector>

#include "kestrel/kestrel-timeline/element_ids.hpp"
#include "kestrel/kestrel-timeline/ir/timeline_ir.hpp"

namespace kestrel {

struct SpanChange {
    enum class Kind : std::uint8_t {
        AddFilter,
        RemoveFilter,
        ChangeFilterControl,
        RemoveFilterControl,
        ChangeClipAudio,
        RemoveClipAudio,
        ChangeTrackAudio,
        RemoveTrackAudio,
        ChangeSpanLength,
        ChangeSpanStart,
        ChangeSpanTrack,
    };
    Kind kind = Kind::ChangeClipAudio;
    element_ids::FilterId filter;  // the filter kinds only

    static SpanChange of(Kind kind) { return SpanChange{kind, {}}; }
    static SpanChange of_filter(Kind kind, element_ids::FilterId id) { return SpanChange{kind, id}; }

    bool is_filter_scoped() const noexcept { return kind <= Kind::RemoveFilterControl; }
    bool is_value_only() const noexcept {
        return kind >= Kind::ChangeFilterControl && kind <= Kind::RemoveTrackAudio;
    }

    // The kind, and for the filter kinds the filter.
    friend bool operator==(const SpanChange& a, const SpanChange& b) noexcept {
        return a.kind == b.kind && (!a.is_filter_scoped() || a.filter == b.filter);
    }
};

struct SpanEdit {
    struct Added {
        // The span was there before (it was removed or changed since the graphs were last
        // brought up to date, then came back): removing it again leaves it removed. Bookkeeping
        // only; every Added compares equal.
        bool returns = false;
        friend bool operator==(const Added&, const Added&) noexcept { return true; }
    };
    struct Removed {
        friend bool operator==(const Removed&, const Removed&) = default;
    };
    struct Changed {
        std::vector<SpanChange> changes;  // recording order
        friend bool operator==(const Changed&, const Changed&) = default;
    };
    std::variant<Added, Removed, Changed> value;

    // Defined in the source file: each builds the variant, whose constructors and visits would
    // otherwise be instantiated in every file that reads this header.
    static SpanEdit added();
    static SpanEdit removed();
    static SpanEdit changed(std::vector<SpanChange> changes);

    bool is_added() const noexcept { return std::holds_alternative<Added>(value); }
    bool is_removed() const noexcept { return std::holds_alternative<Removed>(value); }
    const std::vector<SpanChange>* changes() const noexcept {
        auto* c = std::get_if<Changed>(&value);
        return c ? &c->changes : nullptr;
    }

    // The earlier edit followed by the later one; nothing when they cancel out.
    static std::optional<SpanEdit> fold(SpanEdit earlier, SpanEdit later);

    friend bool operator==(const SpanEdit&, const SpanEdit&) = default;
};

// Where one span lies: (start, length) pairs in layer order, and the clip's track index.
struct SpanGeometry {
    std::vector<std::pair<std::int64_t, std::int64_t>> extents;
    std::optional<std::int32_t> track_index;

    friend bool operator==(const SpanGeometry&, const SpanGeometry&) = default;
};

struct SpanValueEdits {
    std::vector<element_ids::FilterId> filters;
    std::vector<element_ids::FilterId> removed_filter_controls;
    bool clip_audio = false;
    bool clip_audio_removed = false;
    bool track_audio = false;
    bool track_audio_removed = false;

    friend bool operator==(const SpanValueEdits&, const SpanValueEdits&) = default;
};

// Seeded with the process's random span-key seed when made, so no caller can come to rely on one
// iteration order of a span map.
struct SpanKeyHash {
    std::uint64_t seed = process_seed();

    std::size_t operator()(const SpanKey& key) const noexcept;

    // Drawn at random once per process; tests may fix it for the hashers made afterwards.
    static std::uint64_t process_seed() noexcept;
    static void set_process_seed(std::uint64_t seed) noexcept;
};

std::map<SpanKey, SpanGeometry> collect_span_geometries(const TimelineIr& ir);
std::vector<SpanChange> classify_geometry_changes(const SpanGeometry& before, const SpanGeometry& after);

namespace testing {
struct TimelinePeer;
}

class ChangeSet {
public:
    const std::map<SpanKey, SpanEdit>& span_edits() const noexcept { return span_edits_; }
    bool structure_changed() const noexcept { return structure_changed_; }

    void record_span_edit(const SpanKey& key, SpanEdit edit);
    void record_ir_transition(const std::optional<TimelineIr>& previous,
                              const std::optional<TimelineIr>& next);
    void record_ir_diff(const TimelineIr& previous, const TimelineIr& next);

    bool is_value_only() const;
    bool can_apply_surgically() const;
    std::map<SpanKey, std::vector<element_ids::FilterId>> get_filter_adds() const;
    std::set<SpanKey> get_filter_chain_spans() const;
    std::map<SpanKey, SpanValueEdits> get_value_edits() const;
    // No recorded kind asks for a chain rebuild: always empty.
    std::unordered_set<SpanKey, SpanKeyHash> get_chain_rebuilds() const;
    // Whether the eagerly recorded set accounts for every edit of the recomputed one.
    static bool covers_geometry_diff(const ChangeSet& eager, const ChangeSet& recomputed);

    void clear();

private:
    friend struct testing::TimelinePeer;
    std::map<SpanKey, SpanEdit> span_edits_;
    bool structure_changed_ = false;  // never set by the recording operations
};

}  // namespace kestrel
