/*
 * Answers questions about a track from its stored fields and live launcher state, and does the
 * timing arithmetic for launches and loop lengths. The device chain decides much of it: instrument
 * and output_domain search the spine, and the labels and silent_reason build on their results.
 * Slots are addressed by position, so playing_slot and pending_launch must follow whenever
 * move_slot reorders the list.
 */
#include "model/tracks/track.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "fmt/format.h"
#include "model/time/convert.hpp"

namespace velmora {

using devices::Domain;

// ------------------------------------------------------- launcher values

std::uint64_t loop_bars(LoopLength length) {
    switch (length) {
        case LoopLength::OneBar: return 1;
        case LoopLength::TwoBars: return 2;
        case LoopLength::FourBars: return 4;
        case LoopLength::EightBars: return 8;
    }
    // Reached only by a value outside the enumerators; the result is therefore never zero.
    return 1;
}

LoopLength nearest_loop_length(Samples length, const ClockBasis& timing) {
    constexpr LoopLength rungs[] = {LoopLength::OneBar, LoopLength::TwoBars, LoopLength::FourBars,
                                    LoopLength::EightBars};
    const double bar = bar_seconds(timing.tempo, timing.meter);
    LoopLength best = LoopLength::OneBar;
    std::uint64_t best_distance = 0;
    bool first = true;
    for (LoopLength rung : rungs) {
        const std::uint64_t n = samples_from_f64(static_cast<double>(loop_bars(rung)) * bar *
                                                 static_cast<double>(timing.sample_rate))
                                    .value;
        // The values are unsigned, so the smaller is subtracted from the larger to avoid wrapping.
        const std::uint64_t distance = length.value > n ? length.value - n : n - length.value;
        // The strict comparison keeps the earlier, shorter rung on a tie. With a bar of 96000
        // samples, a length of 144000 is 48000 away from both one and two bars, and one bar stays.
        if (first || distance < best_distance) {
            best = rung;
            best_distance = distance;
            first = false;
        }
    }
    return best;
}

std::uint64_t PendingLaunch::wait_beats(Samples now, const ClockBasis& timing) const {
    std::uint64_t beat =
        seconds_to_samples(beat_seconds(timing.tempo, timing.meter), timing.sample_rate).value;
    // A beat that rounds to zero samples would make the division below fail.
    if (beat <= 1) beat = 1;
    // A launch time already passed gives zero remaining, hence zero beats.
    const std::uint64_t remaining = num::saturating_sub(at.value, now.value);
    // Rounds up from the remainder, without a sum that could overflow: 50000 samples at 24000 per
    // beat give 2 + 1 = 3.
    return remaining / beat + (remaining % beat != 0 ? 1 : 0);
}

ClipRegion ClipRegion::create(Samples a, Samples b, std::vector<TrackId> tracks) {
    return ClipRegion{std::move(tracks), std::min(a, b), std::max(a, b)};
}

std::string Scene::settled_name(std::string_view name, std::size_t index) {
    std::string_view trimmed = text::trim(name);
    if (trimmed.empty()) return fmt::format("Scene {}", num::saturating_add<std::uint64_t>(index, 1));
    return std::string(trimmed);
}

// ------------------------------------------------------------ track queries

const devices::Device* Track::instrument() const {
    for (const devices::Device& d : chain.spine) {
        // all_of is true for an empty list, so a device without inputs must be skipped here;
        // front() below also needs an output to exist.
        if (d.inputs.empty() || d.outputs.empty()) continue;
        bool events_only = std::all_of(d.inputs.begin(), d.inputs.end(),
                                       [](const devices::Port& p) { return p.domain == Domain::Events; });
        if (events_only && d.outputs.front().domain == Domain::Audio) return &d;
    }
    return nullptr;
}

std::string_view Track::kind_label() const {
    // The order of the tests decides the label: a bus that carries pictures is "video", not "aux",
    // and the chain is searched only when the role and input domain have not settled it.
    if (role == TrackRole::Master) return "master";
    if (input_domain == Domain::Picture) return "video";
    if (role == TrackRole::Bus) return "aux";
    if (input_domain == Domain::Audio || input_domain == Domain::Control) return "audio";
    if (instrument() != nullptr) return "instrument";
    return "events";
}

std::string Track::kind_detail() const {
    if (role == TrackRole::Lane && input_domain == Domain::Events) {
        if (const auto* d = instrument()) return d->name;
    }
    return std::string(kind_label());
}

Domain Track::output_domain() const {
    // Searching backwards passes over trailing devices that have no outputs.
    for (auto it = chain.spine.rbegin(); it != chain.spine.rend(); ++it) {
        if (!it->outputs.empty()) return it->outputs.front().domain;
    }
    return input_domain;
}

std::optional<std::string_view> Track::silent_reason() const {
    if (role != TrackRole::Lane) return std::nullopt;
    // Clips in launcher slots count as material too, even when the arrangement is empty.
    const bool has_material = !clips.empty() || std::any_of(slots.begin(), slots.end(),
                                                            [](const auto& s) { return s.has_value(); });
    if (!has_material || output_domain() != Domain::Events) return std::nullopt;
    return std::string_view(kSilentNoInstrument);
}

bool Track::arrangement_is_loadable() const {
    if (role != TrackRole::Lane) return clips.empty();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    spans.reserve(clips.size());
    for (const Clip& c : clips) {
        if (c.domain() != input_domain) return false;
        spans.emplace_back(c.timeline.start.value, c.timeline.end().value);
    }
    // Once sorted by start, comparing neighbours is enough to find an overlap.
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        // Touching clips are allowed: a clip ending at 100 and the next starting at 100 pass.
        if (spans[i].first < spans[i - 1].second) return false;
    }
    return true;
}

const Clip* Track::clip(ClipId clip_id) const {
    for (const Clip& c : clips) {
        if (c.id == clip_id) return &c;
    }
    for (const auto& s : slots) {
        if (s && s->id == clip_id) return &*s;
    }
    return nullptr;
}

// Shares the const search; casting const away is valid because this object is itself not const
// here.
Clip* Track::clip_mut(ClipId clip_id) { return const_cast<Clip*>(std::as_const(*this).clip(clip_id)); }

std::vector<TrackId> Track::routes() const {
    std::vector<TrackId> out;
    out.reserve(sends.size() + 1);
    if (auto target = output.target()) out.push_back(*target);
    for (const routing::TrackSend& s : sends) out.push_back(s.to);
    return out;
}

SlotState Track::slot_state(std::size_t slot) const {
    if (slot >= slots.size() || !slots[slot].has_value()) return SlotState::Empty;
    // An absent playing_slot compares unequal to every index.
    const bool playing = source == track::PlaybackSource::Session && playing_slot == slot;
    if (!pending_launch) return playing ? SlotState::Playing : SlotState::Stopped;
    // A pending stop has no slot and matches none, so the playing slot falls through to
    // PlayingPending.
    if (pending_launch->slot == slot) return SlotState::Queued;
    return playing ? SlotState::PlayingPending : SlotState::Stopped;
}

// -------------------------------------------------------------- track edits

void Track::move_slot(std::size_t from, std::size_t to) {
    if (from == to) return;
    // An index at the very top of the range has no length to grow the list to.
    if (std::max(from, to) == std::numeric_limits<std::size_t>::max()) return;
    const std::size_t needed = std::max(from, to) + 1;
    if (slots.size() < needed) slots.resize(needed);
    // Taken out before the erase, then inserted so that it ends at exactly `to`: moving 1 to 3
    // turns A, B, C, D into A, C, D, B.
    std::optional<Clip> moving = std::move(slots[from]);
    slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(from));
    slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(to), std::move(moving));

    // Maps an old index to its new one, matching the erase and insert above. For a move from 1 to
    // 3, 1 becomes 3, 2 becomes 1, 3 becomes 2, and 0 or 4 stay.
    auto carry = [&](std::uint64_t p) -> std::uint64_t {
        if (p == from) return to;
        if (from < p && p <= to) return p - 1;
        if (to <= p && p < from) return p + 1;
        return p;
    };
    if (playing_slot) playing_slot = carry(*playing_slot);
    if (pending_launch && pending_launch->slot) pending_launch->slot = carry(*pending_launch->slot);
}

// The live launcher fields take part, so tracks with equal stored fields differ when only one has
// a playing slot.
bool operator==(const Track&, const Track&) = default;

}  // namespace velmora
