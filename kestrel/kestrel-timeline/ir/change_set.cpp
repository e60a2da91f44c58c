/*
 * Keeps one net edit per span out of a run of edits and answers which kinds of graph update they
 * call for. Edits arrive through record_span_edit, either directly or from comparing the geometry
 * of two timelines; a further edit to the same span is folded into the stored one, and a pair that
 * cancels removes the entry. The getters read only these folded edits, and spans that are added or
 * removed carry no change list, so they do not show up in the filter and value getters. The seeded
 * hash for span keys is here as well.
 */
#include "kestrel/kestrel-timeline/ir/change_set.hpp"

#include <algorithm>
#include <atomic>
#include <random>

#include "kestrel/kestrel-core/interface_id.hpp"

namespace kestrel {

namespace {

using Kind = SpanChange::Kind;

// Appends `later` to `list` after dropping what it supersedes.
void merge_change(std::vector<SpanChange>& list, const SpanChange& later) {
    const auto drop = [&](auto predicate) { std::erase_if(list, predicate); };
    switch (later.kind) {
        case Kind::ChangeFilterControl:
        case Kind::RemoveFilterControl:
            // Matching on kind and filter leaves one entry per pair, so a change and a removal of
            // the same filter's control can stand side by side; get_value_edits allows for that.
            drop([&](const SpanChange& c) { return c.kind == later.kind && c.filter == later.filter; });
            break;
        case Kind::AddFilter:
            // An add supersedes an earlier add or remove of the same filter but leaves control
            // edits for it in the list.
            drop([&](const SpanChange& c) {
                return (c.kind == Kind::AddFilter || c.kind == Kind::RemoveFilter) &&
                       c.filter == later.filter;
            });
            break;
        case Kind::RemoveFilter: {
            // Must be worked out before the drop below, which can erase the very AddFilter entry
            // it looks for.
            const bool was_added = std::any_of(list.begin(), list.end(), [&](const SpanChange& c) {
                return c.kind == Kind::AddFilter && c.filter == later.filter;
            });
            drop([&](const SpanChange& c) { return c.is_filter_scoped() && c.filter == later.filter; });
            if (was_added) return;  // the filter came and went
            break;
        }
        // For the remaining kinds the filter is not compared: the newest entry replaces any older
        // one of its kind.
        default: drop([&](const SpanChange& c) { return c.kind == later.kind; }); break;
    }
    list.push_back(later);
}

bool holds(const std::vector<SpanChange>& list, Kind kind) {
    return std::any_of(list.begin(), list.end(), [&](const SpanChange& c) { return c.kind == kind; });
}

}  // namespace

SpanEdit SpanEdit::added() { return SpanEdit{Added{}}; }
SpanEdit SpanEdit::removed() { return SpanEdit{Removed{}}; }
SpanEdit SpanEdit::changed(std::vector<SpanChange> changes) { return SpanEdit{Changed{std::move(changes)}}; }

// Returns nothing when the two edits cancel. The order of the tests matters: a later Added is
// settled first, then an earlier Added, then any Removed, so both edits are known to be Changed by
// the time std::get and changes() are used without a check.
std::optional<SpanEdit> SpanEdit::fold(SpanEdit earlier, SpanEdit later) {
    if (later.is_added()) {
        // A span that existed before the earlier edit still existed before the pair.
        const auto* added = std::get_if<Added>(&earlier.value);
        // `returns` carries that knowledge into later folds: Removed then Added gives Added{true},
        // and a further Removed folds to Removed, whereas a plain Added followed by Removed leaves
        // nothing.
        if (added == nullptr || added->returns) return SpanEdit{Added{true}};
        return later;
    }
    if (const auto* added = std::get_if<Added>(&earlier.value)) {
        if (later.is_removed()) {
            if (added->returns) return removed();  // it was there before and is gone again
            return std::nullopt;                   // the span came and went
        }
        // Changes to a span that is itself being added are dropped, since Added already covers the
        // whole span.
        return earlier;
    }
    if (earlier.is_removed() || later.is_removed()) return removed();
    std::vector<SpanChange> merged = std::move(std::get<Changed>(earlier.value).changes);
    for (const SpanChange& change : *later.changes()) merge_change(merged, change);
    // The merge can empty the list: an AddFilter followed by a RemoveFilter of the same filter
    // leaves no entry.
    if (merged.empty()) return std::nullopt;
    return changed(std::move(merged));
}

namespace {

std::atomic<std::uint64_t>& span_key_seed() {
    // A function-local static is initialized once, on first use, even with several threads. Two
    // 32-bit draws fill the upper and lower halves.
    static std::atomic<std::uint64_t> seed{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    return seed;
}

// splitmix64's finalizer: every seed bit reaches every output bit.
std::uint64_t mix(std::uint64_t x) noexcept {
    // Both kinds of step can be undone on 64 bits, the xor with a right shift and the
    // multiplication by an odd constant, so two different inputs never give the same output.
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

}  // namespace

// Relaxed order is enough because the seed is a lone number: no other data is published along with
// it.
std::uint64_t SpanKeyHash::process_seed() noexcept { return span_key_seed().load(std::memory_order_relaxed); }

void SpanKeyHash::set_process_seed(std::uint64_t seed) noexcept {
    span_key_seed().store(seed, std::memory_order_relaxed);
}

std::size_t SpanKeyHash::operator()(const SpanKey& key) const noexcept {
    const std::size_t payload =
        key.kind == SpanKey::Kind::Clip ? UuidHash{}(key.clip.uuid) : std::hash<std::uint64_t>{}(key.count);
    // Adding the kind keeps equal payloads of different kinds apart: payload 5 gives 155 with kind
    // 0 and 156 with kind 1. Overflow in the product merely wraps, as the type is unsigned.
    return static_cast<std::size_t>(mix(seed ^ mix(payload * 31u + static_cast<std::size_t>(key.kind))));
}

std::map<SpanKey, SpanGeometry> collect_span_geometries(const TimelineIr& ir) {
    std::map<SpanKey, SpanGeometry> geometries;
    for (const Layer& layer : ir.layers)
        for (const LayerEntry& entry : layer.elements)
            if (const LayerEntry::Clip* clip = entry.clip()) {
                // A clip id met more than once collects an extent for each appearance, in layer
                // order, and keeps the track index of the last layer. That order matters, since
                // classify_geometry_changes compares extents by position.
                SpanGeometry& g = geometries[SpanKey::of_clip(clip->clip_id)];
                g.extents.emplace_back(clip->start, clip->duration);
                g.track_index = layer.track_index;
            }
    // Slices store an end where extents hold a length, so a fill from 100 to 130 is kept as (100,
    // 30). The same fill key in several slices or lanes gathers all their extents, and this loop
    // sets no track index.
    for (const auto& [media, lane] : ir.slice_lanes)
        for (const Slice& slice : lane)
            if (slice.fill)
                geometries[*slice.fill].extents.emplace_back(slice.start, slice.end - slice.start);
    return geometries;
}

std::vector<SpanChange> classify_geometry_changes(const SpanGeometry& before, const SpanGeometry& after) {
    std::vector<SpanChange> changes;
    if (before.track_index != after.track_index) changes.push_back(SpanChange::of(Kind::ChangeSpanTrack));
    // With different counts the extents cannot be paired, so both start and length are reported as
    // changed. The early return also keeps the loop below within bounds of `after`.
    if (before.extents.size() != after.extents.size()) {
        changes.push_back(SpanChange::of(Kind::ChangeSpanStart));
        changes.push_back(SpanChange::of(Kind::ChangeSpanLength));
        return changes;
    }
    bool start_moved = false;
    bool length_changed = false;
    // Starts and lengths are judged separately: (0, 50) becoming (10, 50) reports only a start
    // change, while (0, 50) becoming (10, 40) reports both.
    for (std::size_t i = 0; i < before.extents.size(); ++i) {
        start_moved = start_moved || before.extents[i].first != after.extents[i].first;
        length_changed = length_changed || before.extents[i].second != after.extents[i].second;
    }
    if (start_moved) changes.push_back(SpanChange::of(Kind::ChangeSpanStart));
    if (length_changed) changes.push_back(SpanChange::of(Kind::ChangeSpanLength));
    return changes;
}

void ChangeSet::record_span_edit(const SpanKey& key, SpanEdit edit) {
    auto found = span_edits_.find(key);
    if (found != span_edits_.end()) {
        // The stored edit is moved out here, so the entry must be either overwritten or erased
        // before returning.
        std::optional<SpanEdit> folded = SpanEdit::fold(std::move(found->second), std::move(edit));
        if (folded)
            found->second = std::move(*folded);
        else
            span_edits_.erase(found);
        return;
    }
    // An edit with an empty change list says nothing and is not stored; otherwise the span would
    // count as edited.
    if (const auto* changes = edit.changes(); changes != nullptr && changes->empty()) return;
    span_edits_.emplace(key, std::move(edit));
}

// Sees only which spans exist and their geometry; filter and control edits have to be recorded
// separately. The results are folded into whatever the set already holds.
void ChangeSet::record_ir_diff(const TimelineIr& previous, const TimelineIr& next) {
    const auto before = collect_span_geometries(previous);
    const auto after = collect_span_geometries(next);
    for (const auto& [key, geometry] : after) {
        auto old = before.find(key);
        if (old == before.end()) {
            record_span_edit(key, SpanEdit::added());
            continue;
        }
        auto changes = classify_geometry_changes(old->second, geometry);
        if (!changes.empty()) record_span_edit(key, SpanEdit::changed(std::move(changes)));
    }
    for (const auto& [key, geometry] : before)
        if (!after.contains(key)) record_span_edit(key, SpanEdit::removed());
}

// A missing timeline counts as one without spans, so every span of the other is added or removed.
// With both missing nothing is recorded.
void ChangeSet::record_ir_transition(const std::optional<TimelineIr>& previous,
                                     const std::optional<TimelineIr>& next) {
    if (previous && next) {
        record_ir_diff(*previous, *next);
    } else if (previous) {
        for (const auto& [key, geometry] : collect_span_geometries(*previous))
            record_span_edit(key, SpanEdit::removed());
    } else if (next) {
        for (const auto& [key, geometry] : collect_span_geometries(*next))
            record_span_edit(key, SpanEdit::added());
    }
}

bool ChangeSet::is_value_only() const {
    if (structure_changed_) return false;
    // A span that is added or removed has no change list and makes the answer false. An empty set
    // answers true.
    return std::all_of(span_edits_.begin(), span_edits_.end(), [](const auto& entry) {
        const auto* changes = entry.second.changes();
        return changes != nullptr && std::all_of(changes->begin(), changes->end(),
                                                 [](const SpanChange& c) { return c.is_value_only(); });
    });
}

bool ChangeSet::can_apply_surgically() const {
    // Every recorded kind is in the surgical set; only the structure flag refuses.
    return !structure_changed_;
}

std::map<SpanKey, std::vector<element_ids::FilterId>> ChangeSet::get_filter_adds() const {
    std::map<SpanKey, std::vector<element_ids::FilterId>> adds;
    for (const auto& [key, edit] : span_edits_) {
        const auto* changes = edit.changes();
        // Tested before the map is indexed, because operator[] would leave an empty entry for a
        // span without adds.
        if (changes == nullptr || !holds(*changes, Kind::AddFilter)) continue;
        auto& ids = adds[key];
        for (const SpanChange& c : *changes)
            if (c.kind == Kind::AddFilter) ids.push_back(c.filter);
    }
    return adds;
}

std::set<SpanKey> ChangeSet::get_filter_chain_spans() const {
    std::set<SpanKey> spans;
    for (const auto& [key, edit] : span_edits_)
        if (const auto* changes = edit.changes();
            changes != nullptr && (holds(*changes, Kind::AddFilter) || holds(*changes, Kind::RemoveFilter)))
            spans.insert(key);
    return spans;
}

std::map<SpanKey, SpanValueEdits> ChangeSet::get_value_edits() const {
    std::map<SpanKey, SpanValueEdits> edits;
    for (const auto& [key, edit] : span_edits_) {
        const auto* changes = edit.changes();
        if (changes == nullptr) continue;
        SpanValueEdits v;
        for (const SpanChange& c : *changes)
            if (c.kind == Kind::ChangeFilterControl) v.filters.push_back(c.filter);
        // The second pass puts removed controls into `filters` too, without repeating one already
        // there: changes for filters 1 and 2 plus a removal for 2 give filters 1, 2 and removed
        // controls 2.
        for (const SpanChange& c : *changes) {
            if (c.kind != Kind::RemoveFilterControl) continue;
            v.removed_filter_controls.push_back(c.filter);
            if (std::find(v.filters.begin(), v.filters.end(), c.filter) == v.filters.end())
                v.filters.push_back(c.filter);
        }
        v.clip_audio = holds(*changes, Kind::ChangeClipAudio) || holds(*changes, Kind::RemoveClipAudio);
        v.clip_audio_removed = holds(*changes, Kind::RemoveClipAudio);
        v.track_audio = holds(*changes, Kind::ChangeTrackAudio) || holds(*changes, Kind::RemoveTrackAudio);
        v.track_audio_removed = holds(*changes, Kind::RemoveTrackAudio);
        // The removal fields need no test of their own, because each removal also sets its broader
        // field above. A span with only geometry changes gets no entry.
        if (!v.filters.empty() || v.clip_audio || v.track_audio) edits.emplace(key, std::move(v));
    }
    return edits;
}

std::unordered_set<SpanKey, SpanKeyHash> ChangeSet::get_chain_rebuilds() const { return {}; }

// The check runs one way: `eager` may hold more than `recomputed`, but not less. A recomputed
// Added or Removed is covered only by an eager edit that is itself Added or Removed.
bool ChangeSet::covers_geometry_diff(const ChangeSet& eager, const ChangeSet& recomputed) {
    if (recomputed.structure_changed_ && !eager.structure_changed_) return false;
    for (const auto& [key, edit] : recomputed.span_edits_) {
        auto found = eager.span_edits_.find(key);
        if (found == eager.span_edits_.end()) return false;
        const auto* eager_changes = found->second.changes();
        if (eager_changes == nullptr) continue;  // Added or Removed covers any edit of the span
        const auto* changes = edit.changes();
        if (changes == nullptr) return false;
        // Only the kinds are compared, not the filters they name.
        for (const SpanChange& c : *changes)
            if (!holds(*eager_changes, c.kind)) return false;
    }
    return true;
}

void ChangeSet::clear() {
    span_edits_.clear();
    // Reset together with the edits, since a flag left set would keep is_value_only and
    // can_apply_surgically false for the next batch.
    structure_changed_ = false;
}

}  // namespace kestrel
