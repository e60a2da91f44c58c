/*
 * Turns held notes into a run of single notes, either offline over a window of resolved events or
 * live, one step at a time. Both paths ask arp_position for a place from the step count, take the
 * note at that place in the ordered held list and shift it with raised. The offline path walks
 * time itself and reads the automated settings afresh at each step. The live path keeps no state
 * between calls: the caller passes the held keys and the step number.
 */
#include <algorithm>
#include <array>
#include <numeric>

#include "base/numbers.hpp"
#include "model/effects/effect_steps.hpp"
#include "model/events/resolved_order.hpp"

namespace velmora::effects {
namespace detail {

// The walk runs over n × octaves places, and the place found splits into a note (i % n) and an
// octave (i / n), so n must not be 0. With 3 notes over 2 octaves, Up at step 4 gives note 1
// raised by one octave. Zero octaves leave a single place, the first note unraised.
ArpPosition arp_position(std::uint64_t n, std::uint8_t octaves, ArpPattern pattern,
                         std::uint64_t m) noexcept {
    const std::uint64_t l = num::saturating_mul<std::uint64_t>(n, octaves);
    const std::uint64_t cycle = std::max<std::uint64_t>(l, 1);
    std::uint64_t i = 0;
    switch (pattern) {
        case ArpPattern::Up:
        case ArpPattern::Played: i = m % cycle; break;
        case ArpPattern::Down: i = cycle - 1 - (m % cycle); break;
        case ArpPattern::UpDown:
            // The turn repeats neither end, so a round takes 2 × cycle − 2 steps: 3 places give 0,
            // 1, 2, 1. With fewer than two places that length would be 0 and the modulo undefined,
            // so i stays 0.
            if (l >= 2) {
                const std::uint64_t p =
                    num::saturating_sub<std::uint64_t>(num::saturating_mul<std::uint64_t>(cycle, 2), 2);
                const std::uint64_t r = m % p;
                i = r < cycle ? r : p - r;
            }
            break;
    }
    return {i % n, i / n};
}

Pitch raised(Pitch pitch, std::uint64_t octaves) noexcept {
    // Past ten octaves every key is held at 127 anyway.
    const std::uint64_t up = std::min<std::uint64_t>(octaves, 16) * 12;
    const std::uint64_t semitone = std::min<std::uint64_t>(pitch.semitone + up, 127);
    return Pitch{static_cast<std::uint8_t>(semitone), Pitch::clamp_cents(pitch.cents)};
}

namespace {

std::uint64_t end_of(const ResolvedNote& n) { return num::saturating_add(n.start.value, n.length.value); }

bool by_pitch(const ResolvedNote& a, const ResolvedNote& b) {
    if (a.pitch.semitone != b.pitch.semitone) return a.pitch.semitone < b.pitch.semitone;
    if (a.pitch.cents != b.pitch.cents) return a.pitch.cents < b.pitch.cents;
    return a.instance < b.instance;
}

bool by_start(const ResolvedNote& a, const ResolvedNote& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.instance < b.instance;
}

}  // namespace

// Expects the notes sorted by start: the walk begins at the front note, and the search after a gap
// takes the first one that starts later. The processor must hold an Arpeggiator, since std::get
// throws for another variant.
ResolvedEvents arpeggiate_events(const NativeEventProcessor& self, ResolvedEvents events,
                                 std::uint64_t window, double tempo, std::uint32_t rate,
                                 const ParamLookup& lookup) {
    if (window == 0 || events.notes.empty()) return events;
    std::vector<ResolvedControl> controls;
    std::vector<ResolvedControl> set_aside;
    // Controls bound to a note can't pass through unchanged, because their notes are replaced;
    // they wait here to be copied onto the notes made from them.
    for (auto& c : events.controls)
        (c.target.kind == ResolvedTarget::Note ? set_aside : controls).push_back(c);
    std::vector<ResolvedNote> made;
    std::vector<ResolvedNote> held;
    std::uint64_t t = events.notes.front().start.value;
    std::uint64_t m = 0;
    std::uint32_t generation = 0;
    while (t < window && made.size() < kMaxMadeNotes) {
        const auto eff = std::get<Arpeggiator>(self.automated_at(Samples{t}, lookup).value);
        held.clear();
        for (const auto& n : events.notes)
            if (n.start.value <= t && t < end_of(n)) held.push_back(n);
        if (held.empty()) {
            // A gap: the pattern starts again at the next note.
            auto next = std::find_if(events.notes.begin(), events.notes.end(),
                                     [&](const ResolvedNote& n) { return n.start.value > t; });
            if (next == events.notes.end()) break;
            // This start lies strictly after t, so the loop advances even past a zero-length note,
            // which never counts as held. The generation is not reset along with m, so instances
            // stay distinct across gaps.
            t = next->start.value;
            m = 0;
            continue;
        }
        const std::uint64_t step = step_length(eff.rate, tempo, rate);
        const float gate = std::clamp(Level{eff.gate}.normalized(), 0.05f, 1.0f);
        std::stable_sort(held.begin(), held.end(), eff.pattern == ArpPattern::Played ? by_start : by_pitch);
        const auto at = arp_position(held.size(), eff.octaves, eff.pattern, m);
        const ResolvedNote& chosen = held[at.note];
        generation = num::saturating_add<std::uint32_t>(generation, 1);
        // At least one sample, but cut at the window's end: a step of 12000 at gate 0.5 gives
        // 6000, or 4000 when only 4000 samples remain.
        const std::uint64_t length =
            std::min(std::max<std::uint64_t>(
                         1, num::round_to_u64(static_cast<double>(gate) * static_cast<double>(step))),
                     window - t);
        const NoteInstance instance{chosen.instance.source, chosen.instance.pass, generation};
        const std::uint64_t note_start = chosen.start.value;
        const std::uint64_t note_end = end_of(chosen);
        for (const auto& c : set_aside) {
            if (controls.size() >= kMaxControls) break;
            if (!(c.target.note == chosen.instance) || c.at.value < note_start || c.at.value > note_end)
                continue;
            ResolvedControl copy = c;
            // The control keeps its relative place within the note. One that lies 2000 samples
            // into an 8000-sample note sits at 0.25, so in a made note of 400 samples starting at
            // 5000 it lands at 5100.
            const double fraction = static_cast<double>(c.at.value - note_start) /
                                    static_cast<double>(std::max<std::uint64_t>(chosen.length.value, 1));
            copy.at =
                Samples{num::saturating_add(t, num::round_to_u64(fraction * static_cast<double>(length)))};
            copy.target = ResolvedTarget::for_note(instance);
            controls.push_back(copy);
        }
        ResolvedNote note = chosen;
        note.instance = instance;
        note.start = Samples{t};
        note.length = Samples{length};
        note.pitch = raised(chosen.pitch, at.octave);
        made.push_back(note);
        t = num::saturating_add(t, step);
        m = num::saturating_add<std::uint64_t>(m, 1);
    }
    // Copies were appended step by step behind the controls that passed through, so the list can
    // be out of time order. The made notes need no sort, as t only rises.
    sort_by_time(controls);
    events.notes = std::move(made);
    events.controls = std::move(controls);
    return events;
}

}  // namespace detail

namespace {

// Held keys in arpeggio order: by order key for `Played`, else by pitch with
// ties by order key; equal keys keep their list order.
bool arp_before(std::span<const ArpNote> held, std::uint32_t a, std::uint32_t b, bool played) noexcept {
    const ArpNote& x = held[a];
    const ArpNote& y = held[b];
    if (!played) {
        if (x.pitch.semitone != y.pitch.semitone) return x.pitch.semitone < y.pitch.semitone;
        if (x.pitch.cents != y.pitch.cents) return x.pitch.cents < y.pitch.cents;
    }
    if (x.order != y.order) return x.order < y.order;
    // The index decides last, so no two keys tie and each rank belongs to exactly one key, which
    // both searches in kth_held rely on.
    return a < b;
}

// The position in the held list of the k-th key in arpeggio order, found without
// allocating: a selection over indices on the stack for the usual few keys, a
// counting scan beyond that.
std::size_t kth_held(std::span<const ArpNote> held, std::size_t k, bool played) noexcept {
    constexpr std::size_t kOnStack = 512;
    const std::size_t n = held.size();
    if (n <= kOnStack) {
        std::array<std::uint32_t, kOnStack> order;
        std::iota(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n), 0u);
        auto before = [&](std::uint32_t a, std::uint32_t b) { return arp_before(held, a, b, played); };
        // Needs k < n. Only the key of rank k has to reach its place, so the rest stay unsorted.
        std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k),
                         order.begin() + static_cast<std::ptrdiff_t>(n), before);
        return order[k];
    }
    // A key's rank is the number of keys ordered before it; counting costs n × n comparisons but
    // no memory.
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t rank = 0;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i &&
                arp_before(held, static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(i), played))
                ++rank;
        if (rank == k) return i;
    }
    return 0;
}

}  // namespace

std::optional<ArpStep> NativeEventProcessor::live_arpeggio(std::span<const ArpNote> held, std::uint64_t step,
                                                           double tempo,
                                                           std::uint32_t sample_rate) const noexcept {
    const auto* arp = std::get_if<Arpeggiator>(&value);
    // kth_held works with 32-bit indices, so a longer list is refused.
    if (!arp || held.empty() || held.size() > UINT32_MAX) return std::nullopt;
    const auto at = detail::arp_position(held.size(), arp->octaves, arp->pattern, step);
    const ArpNote& chosen =
        held[kth_held(held, static_cast<std::size_t>(at.note), arp->pattern == ArpPattern::Played)];
    const std::uint64_t length = step_length(arp->rate, tempo, sample_rate);
    const double gate = static_cast<double>(Level{arp->gate}.normalized());
    const std::uint64_t note =
        std::max<std::uint64_t>(1, num::round_to_u64(gate * static_cast<double>(length)));
    return ArpStep{length, note, detail::raised(chosen.pitch, at.octave), chosen.velocity};
}

}  // namespace velmora::effects
