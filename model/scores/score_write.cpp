/*
 * Turns event sequences into MusicXML text, counting in ticks of each sequence's own resolution.
 * For every part, write_parts calls write_part, which has pieces_of snap the notes and cut them at
 * bar lines, then walks the bars voice by voice and fills gaps with rests. One adjustment tally is
 * passed through all parts and returned beside the text. The sort order of the pieces matters
 * most: the voice list, the search for a bar's first piece and the grouping of chords all depend
 * on it. The functions after write_parts supply note values, rests, file names, summaries and a
 * change token.
 */
#include "model/scores/score_write.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "base/text.hpp"

namespace velmora {

namespace {

// The part of one note that falls inside one bar.
struct NotePiece {
    // Counted in ticks from the start of the sequence, not from the bar line.
    Ticks start{};
    Ticks length{};
    std::uint8_t key = 0;
    VoiceId voice{};
    // Set when the note goes on into the next bar, while tied_from marks one that came in from the
    // bar before; the middle piece of a note across three bars has both.
    bool tied_on = false;
    bool tied_from = false;
};

// Works in doubles because the result need not be whole: 6/8 gives 3 quarters, 7/8 gives 3.5.
double quarters_per_bar(Meter meter) {
    return static_cast<double>(meter.beats) * 4.0 / static_cast<double>(meter.unit);
}

// 7/8 at 480 ticks per quarter gives 1680. The floor of 1 matters because pieces_of divides by the
// bar length.
std::uint64_t bar_length(Meter meter, std::uint32_t ppq) {
    return std::max<std::uint64_t>(num::round_to_u64(quarters_per_bar(meter) * static_cast<double>(ppq)), 1);
}

// The snapping step in ticks; 0 means no snapping.
std::uint64_t grid_step(Grid grid, const ClockBasis& basis, std::uint32_t q) {
    // Even without a grid, notes snap to a sixteenth, 120 ticks at q = 480. Below q = 4 the
    // quotient is 0 and snapping is off.
    if (grid.kind == Grid::NoGrid) return q / 4;
    // Without a sample rate the step cannot pass through samples; a step of 1 leaves starts as
    // they are and only lifts empty lengths to 1.
    if (basis.sample_rate == 0) return 1;
    const double beat = 60.0 / basis.tempo.value;
    double seconds = beat;
    switch (grid.kind) {
        case Grid::NoGrid:
        case Grid::Auto:
        // Auto and a bar grid both step by whole bars of the basis meter.
        case Grid::Bars: seconds = quarters_per_bar(basis.meter) * beat; break;
        case Grid::Halves: seconds = 2.0 * beat; break;
        case Grid::Beats: seconds = beat; break;
        case Grid::QuarterTriplets: seconds = beat * 2.0 / 3.0; break;
        case Grid::Eighths: seconds = beat / 2.0; break;
        case Grid::EighthTriplets: seconds = beat / 3.0; break;
        case Grid::Sixteenths: seconds = beat / 4.0; break;
        case Grid::Frames: seconds = 1.0 / (basis.frame_rate >= 1.0 ? basis.frame_rate : 1.0); break;
        case Grid::Seconds: seconds = 1.0; break;
    }
    const double rate = static_cast<double>(basis.sample_rate);
    // The step is rounded to whole samples first and only then turned into ticks. Eighths at 120
    // bpm and 48000 Hz last 0.25 s, so 12000 samples, which is half a beat and gives 240 ticks at
    // q = 480.
    const std::uint64_t samples = std::max<std::uint64_t>(num::round_to_u64(seconds * rate), 1);
    return std::max<std::uint64_t>(
        num::round_to_u64(static_cast<double>(samples) / rate / beat * static_cast<double>(q)), 1);
}

// x moved to the nearest multiple of g, halves up.
std::uint64_t snap(std::uint64_t x, std::uint64_t g) { return num::saturating_add(x, g / 2) / g * g; }

std::vector<NotePiece> pieces_of(const EventSequence& seq, std::uint64_t window_start,
                                 std::uint64_t window_end, std::uint64_t bar, std::uint64_t g,
                                 Tally<Adjustment>& adjustments) {
    std::vector<NotePiece> out;
    for (const Note& n : seq.notes()) {
        // The window is tested on the start before snapping, and a note that begins earlier is
        // left out even if it still sounds inside.
        if (n.start.value < window_start || n.start.value >= window_end) continue;
        std::uint64_t start = n.start.value;
        std::uint64_t length = n.length.value;
        if (g > 0) {
            start = snap(start, g);
            // At least one step is kept, so a short note does not snap to nothing: with g = 120 a
            // length of 50 becomes 120.
            length = std::max(snap(length, g), g);
            // Counts a note once, whether its start, its length or both moved.
            if (start != n.start.value || length != n.length.value) adjustments.add(Adjustment::ScoreGrid);
        }
        const std::uint64_t end = std::min(window_end, num::saturating_add(start, length));
        const std::uint8_t key = n.pitch.nearest_key();
        // Cuts at each bar line. With bars of 1920, a note at 1800 lasting 240 becomes 1800 to
        // 1920, tied on, and 1920 to 2040, tied from. The floor of pos + 1 guarantees that every
        // pass advances.
        for (std::uint64_t pos = start; pos < end;) {
            const std::uint64_t line =
                num::saturating_mul(num::saturating_add<std::uint64_t>(pos / bar, 1), bar);
            const std::uint64_t piece_end = std::max(std::min(line, end), pos + 1);
            out.push_back(
                NotePiece{Ticks{pos}, Ticks{piece_end - pos}, key, n.voice, piece_end < end, pos != start});
            pos = piece_end;
        }
    }
    // write_part relies on this order for its binary search and its chord grouping; a change here
    // must be matched there.
    std::stable_sort(out.begin(), out.end(), [](const NotePiece& a, const NotePiece& b) {
        if (a.voice != b.voice) return a.voice < b.voice;
        if (a.start != b.start) return a.start < b.start;
        return a.key < b.key;
    });
    return out;
}

Key key_at(const std::vector<std::pair<Ticks, Key>>& changes, std::uint64_t at) {
    if (changes.empty()) return Key{};
    std::optional<Key> found;
    for (const auto& [position, key] : changes) {
        // The last match in list order wins, so the changes must come in ascending position.
        if (position.value <= at) found = key;
    }
    return found ? *found : changes.front().second;
}

// Counts places on the circle of fifths, sharps positive. The table gives the natural major keys
// from C to B, an accidental shifts by seven and minor lies three lower: F sharp minor is -1 + 7 -
// 3 = 3 sharps. Keys beyond seven are clamped, so G sharp major, at 8, is written with 7.
musicxml::KeySignature key_signature(const Key& key) {
    static constexpr std::array<int, 7> kLetterPlace = {0, 2, 4, -1, 1, 3, 5};
    const int f = kLetterPlace[static_cast<std::size_t>(key.tonic.letter)] +
                  7 * accidental_alter(key.tonic.accidental) - 3 * (key.mode == Mode::Minor ? 1 : 0);
    return musicxml::KeySignature{std::clamp(f, -7, 7), std::string(key.mode.text())};
}

// Voices count from 0 inside the program and from 1 in the score.
std::string voice_text(VoiceId voice) { return fmt::format("{}", static_cast<unsigned>(voice.value) + 1); }

musicxml::Note piece_note(const NotePiece& piece, bool chord, const Key& key, std::uint32_t q) {
    musicxml::Note n;
    n.chord = chord;
    const SpelledPitch spelled = key.spell(piece.key);
    // The letter and alteration follow the key in force at the bar, so one key number can be
    // spelled differently in different bars. Octaves below 0 are raised to 0 because MusicXML has
    // none lower.
    n.sound = musicxml::Pitch{spelled.letter, spelled.alter, std::max<std::int32_t>(spelled.octave, 0)};
    n.duration = std::max<std::uint64_t>(piece.length.value, 1);
    n.tie_stop = piece.tied_from;
    n.tie_start = piece.tied_on;
    n.voice = voice_text(piece.voice);
    // May be absent, as for a triplet length; the duration still states how long the note is.
    n.value = note_value(n.duration, q);
    return n;
}

musicxml::Part write_part(const ScorePartInput& input, std::size_t number, std::uint32_t from,
                          std::uint32_t bars, const ClockBasis& basis, Grid grid,
                          const std::vector<std::pair<Ticks, Key>>& key_changes,
                          Tally<Adjustment>& adjustments) {
    const EventSequence& seq = input.events;
    const std::uint32_t q = seq.source().ppq;
    const std::uint64_t bar = bar_length(basis.meter, q);
    // Needs from to be at least 1, which write_parts ensures, or the subtraction would wrap. With
    // from = 3, two bars of 1920 span 3840 up to 7680.
    const std::uint64_t window_start = num::saturating_mul<std::uint64_t>(from - 1, bar);
    const std::uint64_t window_end =
        num::saturating_add(window_start, num::saturating_mul<std::uint64_t>(bars, bar));
    const std::uint64_t g = grid_step(grid, basis, q);

    const auto pieces = pieces_of(seq, window_start, window_end, bar, g, adjustments);
    std::vector<VoiceId> voices;
    for (const auto& p : pieces) {
        // Equal voices are adjacent after the sort, so comparing with the last one is enough to
        // list each voice once.
        if (voices.empty() || voices.back() != p.voice) voices.push_back(p.voice);
    }
    // A part without notes still gets one voice, whose bars are then filled with rests.
    if (voices.empty()) voices.push_back(VoiceId{0});

    musicxml::Part part;
    part.id = fmt::format("P{}", number);
    std::optional<Key> previous;
    // Added in 64 bits so that a high first bar cannot wrap; from = 3 with 2 bars ends at 4.
    const std::uint64_t last =
        bars == 0 ? 0 : num::saturating_sub<std::uint64_t>(std::uint64_t{from} + bars, 1);
    for (std::uint64_t k = from; bars > 0 && k <= last; ++k) {
        const std::uint64_t b = num::saturating_mul(k - 1, bar);
        const std::uint64_t bar_end = num::saturating_add(b, bar);
        // Looked up at the bar line, so a change inside a bar first shows in the next one.
        const Key key = key_at(key_changes, b);
        musicxml::Measure m;
        m.number = fmt::format("{}", k);
        if (k == from) {
            musicxml::Attributes a;
            // One division is one tick, which lets durations be written as tick counts unchanged.
            a.divisions = std::max<std::uint32_t>(q, 1);
            a.key = key_signature(key);
            a.time = musicxml::TimeSignature{fmt::format("{}", basis.meter.beats),
                                             fmt::format("{}", basis.meter.unit)};
            m.items.emplace_back(std::move(a));
        } else if (previous && *previous != key) {
            musicxml::Attributes a;
            a.key = key_signature(key);
            m.items.emplace_back(std::move(a));
        }
        previous = key;

        for (std::size_t vi = 0; vi < voices.size(); ++vi) {
            const VoiceId voice = voices[vi];
            // MusicXML keeps one running position per measure, so each further voice must first
            // return to the bar line. This counts on the previous voice having advanced a full
            // bar.
            if (vi > 0) m.items.emplace_back(musicxml::Backup{bar});
            std::uint64_t p = b;
            // Pieces are ordered by voice, then start.
            auto it = std::lower_bound(pieces.begin(), pieces.end(), std::pair{voice, b},
                                       [](const NotePiece& x, const std::pair<VoiceId, std::uint64_t>& at) {
                                           // Compares as the sort does but without the key, and so
                                           // finds the voice's first piece at or after the bar
                                           // line.
                                           return x.voice != at.first ? x.voice < at.first
                                                                      : x.start.value < at.second;
                                       });
            while (it != pieces.end() && it->voice == voice && it->start.value < bar_end) {
                const std::uint64_t start = it->start.value;
                if (p < start) m.items.emplace_back(rest_note(start - p, voice, q));
                std::uint64_t longest = 0;
                // Pieces with the same voice and start form a chord: the first is a plain note,
                // the others carry the chord mark. The inner loop advances the same iterator as
                // the outer one.
                for (bool first = true; it != pieces.end() && it->voice == voice && it->start.value == start;
                     ++it) {
                    m.items.emplace_back(piece_note(*it, !first, key, q));
                    longest = std::max(longest, it->length.value);
                    first = false;
                }
                p = num::saturating_add(start, longest);
            }
            // Fills the bar to its end; a voice silent throughout gets a single rest of the whole
            // bar.
            if (p < bar_end) m.items.emplace_back(rest_note(bar_end - p, voice, q));
        }
        part.measures.push_back(std::move(m));
    }

    const EventSegment& w = seq.source();
    const std::uint64_t window_stop = num::saturating_add(w.offset.value, w.length.value);
    // Looking at the front note alone is enough only while the notes are ordered by start. These
    // closing tallies cover the whole sequence, not just the written bars.
    bool outside = !seq.notes().empty() && seq.notes().front().start < w.offset;
    std::uint64_t bent = 0;
    for (const Note& n : seq.notes()) {
        if (num::saturating_add(n.start.value, n.length.value) > window_stop) outside = true;
        // The cents are lost when pieces_of takes the nearest key, so each such note is reported.
        if (n.pitch.cents != 0) ++bent;
    }
    if (outside) adjustments.add(Adjustment::LoopWindow);
    adjustments.add(Adjustment::ControllerLanes, seq.lanes().size());
    adjustments.add(Adjustment::BentNotes, bent);
    return part;
}

void put_u64(std::uint64_t& hash, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        // Takes the low byte first by shifting, so the hash does not depend on the machine's byte
        // order.
        hash ^= (value >> (8 * i)) & 0xFFu;
        hash *= 0x100000001b3ull;
    }
}

}  // namespace

WrittenScore write_parts(const std::vector<ScorePartInput>& parts, std::uint32_t from, std::uint32_t bars,
                         const ClockBasis& basis, Grid grid,
                         const std::vector<std::pair<Ticks, Key>>& key_changes) {
    from = std::max<std::uint32_t>(from, 1);
    Tally<Adjustment> adjustments;
    musicxml::Score score;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The list entry and the part must carry the same id, since MusicXML joins them by it;
        // both count from i + 1.
        score.part_list.push_back(musicxml::ScorePart{fmt::format("P{}", i + 1), parts[i].name});
        score.parts.push_back(write_part(parts[i], i + 1, from, bars, basis, grid, key_changes, adjustments));
    }
    return WrittenScore{musicxml::write(score), adjustments.list()};
}

std::optional<musicxml::NoteValue> note_value(std::uint64_t d, std::uint64_t q) {
    using musicxml::NoteType;
    if (d == 0 || q == 0) return std::nullopt;
    const auto match = [&](NoteType type, std::uint8_t dots) { return musicxml::NoteValue{type, dots}; };
    // Widened to 128 bits so that the multiples below cannot overflow for a large q.
    const num::u128 dq = q;
    if (d == 4 * dq) return match(NoteType::Whole, 0);
    if (d == 6 * dq) return match(NoteType::Whole, 1);
    if (d == 7 * dq) return match(NoteType::Whole, 2);
    if (d == 2 * dq) return match(NoteType::Half, 0);
    if (d == 3 * dq) return match(NoteType::Half, 1);
    // Odd divisions are excluded because halving would truncate and match a wrong length.
    if (q % 2 == 0 && d == 7 * dq / 2) return match(NoteType::Half, 2);
    // Quarter and shorter: a base value v, dotted v + v/2, double-dotted 7v/4.
    constexpr std::array<NoteType, 5> kShort = {NoteType::Quarter, NoteType::Eighth, NoteType::Sixteenth,
                                                NoteType::ThirtySecond, NoteType::SixtyFourth};
    // With q = 480, a d of 720 is a dotted quarter (480 + 240) and 840 a double-dotted one (7 *
    // 480 / 4). An eighth triplet of 160 matches nothing and has no value.
    for (std::size_t i = 0; i < kShort.size(); ++i) {
        const std::uint64_t v = q >> i;
        if (v < 1) break;
        if (d == v) return match(kShort[i], 0);
        if (v % 2 == 0 && d == v + v / 2) return match(kShort[i], 1);
        if (v % 4 == 0 && d == num::u128{v} * 7 / 4) return match(kShort[i], 2);
    }
    return std::nullopt;
}

musicxml::Note rest_note(std::uint64_t duration, VoiceId voice, std::uint64_t divisions) {
    musicxml::Note n;
    n.sound = musicxml::Rest{};
    n.duration = std::max<std::uint64_t>(duration, 1);
    n.value = note_value(duration, divisions);
    n.voice = voice_text(voice);
    return n;
}

FileName score_file_name(std::string_view name) {
    std::string base(text::trim(name));
    std::replace(base.begin(), base.end(), '/', '-');
    std::replace(base.begin(), base.end(), '\\', '-');
    // Dashes at both ends are dropped, so "A/B/" becomes "A-B-" and then "A-B"; a name made only
    // of slashes ends up empty.
    const auto first = base.find_first_not_of('-');
    base = first == std::string::npos ? std::string()
                                      : base.substr(first, base.find_last_not_of('-') - first + 1);
    if (base.empty()) base = "score";
    // A name that FileName refuses falls back to the fixed one, so the caller gets a name either
    // way.
    if (auto made = FileName::create(base + ".musicxml")) return std::move(*made);
    return *FileName::create("score.musicxml");
}

std::string ScoreExport::note(std::string_view shown_file) const {
    std::string out = fmt::format("WROTE {} · {}", shown_file,
                                  bars == 1 ? std::string("1 bar") : fmt::format("{} bars", bars));
    for (const auto& [kind, count] : adjustments) out += fmt::format(" · {} {}", count, label(kind));
    return out;
}

Measures Measures::create(std::uint32_t from, std::uint32_t count) {
    return Measures{std::max<std::uint32_t>(from, 1), count == 0 ? 8 : std::min<std::uint32_t>(count, 32)};
}

std::uint64_t token(const EventSequence& events, std::uint32_t from, std::uint32_t count, std::uint8_t beats,
                    std::uint8_t unit) {
    const double quarters = static_cast<double>(beats) * 4.0 / static_cast<double>(unit);
    const std::uint64_t bar = num::round_to_u64(quarters * static_cast<double>(events.source().ppq));
    // Bars 2 and 3 of 3/4 at 480 ticks span 1440 up to 4320. Notes starting outside do not enter
    // the hash, so edits elsewhere leave the token unchanged.
    const std::uint64_t lo =
        num::saturating_mul<std::uint64_t>(num::saturating_sub<std::uint64_t>(from, 1), bar);
    const std::uint64_t hi = num::saturating_add(lo, num::saturating_mul<std::uint64_t>(count, bar));
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // Hashing the range first keeps two different pages without notes from sharing a token.
    put_u64(hash, from);
    put_u64(hash, count);
    for (const Note& n : events.notes()) {
        if (n.start.value < lo || n.start.value >= hi) continue;
        put_u64(hash, n.start.value);
        put_u64(hash, n.length.value);
        put_u64(hash, n.pitch.semitone);
        put_u64(hash, n.voice.value);
    }
    return hash;
}

}  // namespace velmora
