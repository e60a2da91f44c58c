/*
 * Turns MusicXML text into imported tracks with one tick grid for the whole score. The raw text is
 * counted first, then parsed, and the parts are walked item by item in document order, because a
 * dynamic mark or a transposition acts on the notes that follow it. Walk is the state of one part
 * and starts afresh with each; Reading is shared by all parts and gathers the tempo, meter, key
 * and tallies. The grid has to be fixed before the first note is placed. At the end the raw count
 * is compared with the notes that reached the walk, which shows how many were dropped on the way.
 */
#include "model/scores/score_read.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <map>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "model/scores/musicxml.hpp"

namespace velmora {

namespace {

// The finest grid a score may ask for; score_ppq settles on this value when the common multiple
// would pass it, and positions may then be rounded.
constexpr std::uint64_t kMaxPpq = 67200;

// The level of MIDI velocity 80.
constexpr Level kDefaultVelocity{41282};

struct Mark {
    std::string_view name;
    std::uint8_t velocity;
};

// Velocities are on MIDI's 0..127 scale. A name must match exactly, and a mark that is not listed,
// such as "sfz", leaves the velocity in force as it was.
constexpr std::array<Mark, 17> kMarks = {{
    {"pppppp", 8},
    {"ppppp", 8},
    {"pppp", 16},
    {"ppp", 24},
    {"pp", 36},
    {"p", 49},
    {"mp", 64},
    {"mf", 80},
    {"f", 96},
    {"ff", 112},
    {"fff", 120},
    {"ffff", 127},
    {"fffff", 127},
    {"ffffff", 127},
    {"fp", 96},
    {"pf", 96},
    {"n", 80},
}};

std::optional<Level> mark_velocity(std::string_view mark) {
    for (const Mark& m : kMarks) {
        if (m.name == mark) return Level::from_normalized(static_cast<float>(m.velocity) / 127.0f);
    }
    return std::nullopt;
}

// The UTF-8 character at the start of s is white space.
bool starts_with_white_space(std::string_view s) {
    if (s.empty()) return false;
    const auto c0 = static_cast<unsigned char>(s[0]);
    if (c0 < 0x80) return text::is_white_space(c0);
    // The lead byte gives the length of the sequence; 0 stands for a continuation byte, which
    // cannot start a character.
    std::size_t len = c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : c0 >= 0xC0 ? 2 : 0;
    if (len == 0 || s.size() < len) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
    // For C2 A0 that is 2, and (2 << 6) | 0x20 gives U+00A0.
    char32_t cp = c0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
    return text::is_white_space(cp);
}

// A decimal 0..255 with an optional leading "+", white space around it removed.
std::optional<std::uint8_t> small_number(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    return num::parse_int<std::uint8_t>(text::trim(*raw));
}

// Notes whose tie is still open, oldest first within each (voice, written key):
// a tie stop looks only among those of its own voice and key.
class OpenTies {
public:
    // Entries are indexes into Walk::notes rather than pointers, because the vector moves its
    // notes when it grows.
    void add(VoiceId voice, std::uint8_t written, std::size_t note) {
        open_[{voice, written}].push_back(note);
        ++count_;
    }
    // Removes and gives the oldest entry of (voice, written); absent without one.
    std::optional<std::size_t> take(VoiceId voice, std::uint8_t written) {
        // An emptied queue stays in the map, so finding the key is not enough and the queue is
        // tested as well.
        auto it = open_.find({voice, written});
        if (it == open_.end() || it->second.empty()) return std::nullopt;
        const std::size_t note = it->second.front();
        it->second.pop_front();
        --count_;
        return note;
    }
    // Kept as a running count, so no queue has to be visited; at the end of a part it is the
    // number of ties that were never closed.
    std::size_t size() const { return count_; }

private:
    std::map<std::pair<VoiceId, std::uint8_t>, std::deque<std::size_t>> open_;
    std::size_t count_ = 0;
};

// cursor is where the next item starts, and anchor is the start of the last note or rest, which
// chord notes share. Both count in the score's own duration units and become ticks only when a
// note is placed. divisions starts at 1 and is never set to 0, because to_ticks divides by it.
struct Walk {
    std::vector<Note> notes;
    OpenTies open_ties;
    std::int64_t cursor = 0;
    std::int64_t anchor = 0;
    std::uint32_t divisions = 1;
    std::int32_t transpose = 0;
    Level velocity = kDefaultVelocity;
};

struct Reading {
    std::uint32_t ppq = 960;
    Tally<Omission> omissions;
    Tally<Adjustment> adjustments;
    std::optional<double> tempo;
    std::uint64_t tempo_changes = 0;
    std::optional<Meter> meter;
    std::optional<Key> key;
    std::uint64_t notes_seen = 0;

    void tempo_statement(std::optional<double> value) {
        // Written as a negation so that NaN is refused along with zero and negative values.
        if (!value || !(*value > 0.0)) return;
        if (!tempo) {
            tempo = *value;
        } else {
            // Each usable tempo after the first counts, even one that repeats the value: 120, 120,
            // 90 keeps 120 and counts two changes. A statement in a later part counts too.
            tempo_changes = num::saturating_add<std::uint64_t>(tempo_changes, 1);
        }
    }

    // x * ppq / divisions rounded down, saturating; a remainder counts one grid move.
    std::uint64_t to_ticks(std::uint64_t x, std::uint32_t divisions) {
        // A 64-bit x times a 32-bit ppq can need 96 bits, hence the wide type. With ppq 67200 and
        // divisions 11, x = 1 gives 6109 with remainder 1, so one grid move is counted.
        const num::u128 product = num::u128{x} * ppq;
        if (product % divisions != 0) adjustments.add(Adjustment::ClipGrid);
        const num::u128 q = product / divisions;
        return q > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                             : static_cast<std::uint64_t>(q);
    }

    void place_note(Walk& w, const musicxml::Note& n);
    void read_attributes(Walk& w, const musicxml::Attributes& a);
    void read_item(Walk& w, const musicxml::Item& item);
};

void Reading::place_note(Walk& w, const musicxml::Note& n) {
    // Counts rests and silent notes too, because read_score compares this number with all the
    // `note` tags in the text.
    ++notes_seen;
    std::int64_t d = 0;
    bool chord = false;
    bool ties = true;
    if (n.grace) {
        adjustments.add(Adjustment::GraceNotes);
        // A grace note carries no duration, so it gets a quarter of the divisions: 120 for 480.
        // The floor of 1 matters when divisions is below 4 and the quotient is 0.
        d = std::max<std::int64_t>(w.divisions / 4, 1);
        ties = !n.cue;
    } else {
        // Capped before the cast, since a larger unsigned value would come out as a negative
        // duration.
        d = static_cast<std::int64_t>(
            std::min<std::uint64_t>(n.duration, std::numeric_limits<std::int64_t>::max()));
        chord = n.chord;
        ties = !n.cue;
    }
    const bool tie_start = ties && n.tie_start;
    const bool tie_stop = ties && n.tie_stop;
    // A chord note starts with the note before it. After a note of 4 at 0 the cursor is 4 and the
    // anchor 0, so a chord note is placed at 0 and the cursor stays at 4.
    const std::int64_t s = chord ? w.anchor : w.cursor;

    // Voices are written from 1 and stored from 0, so "1" becomes 0. A voice that is missing, "0",
    // above 255 or not a number also becomes 0 and shares its open ties with voice 1.
    VoiceId voice{0};
    if (n.voice) {
        if (auto v = num::parse_int<std::uint8_t>(text::trim(*n.voice)); v && *v > 0) {
            voice = VoiceId{static_cast<std::uint8_t>(*v - 1)};
        }
    }
    Level velocity = w.velocity;
    if (n.dynamics) {
        // The attribute is a percentage of velocity 90: 100 gives 90 / 127, about 0.709. It holds
        // for this note alone and leaves w.velocity as it is.
        const float x = static_cast<float>(*n.dynamics) / 100.0f * 90.0f / 127.0f;
        velocity = Level::from_normalized(x);
    }

    std::optional<std::int64_t> written;
    if (const auto* p = std::get_if<musicxml::Pitch>(&n.sound)) {
        // C4 is 12 + 0 + 0 + 48 = 60. Starting from the natural letter lets an alteration cross
        // the octave: B4 with alter 1 is 12 + 11 + 1 + 48 = 72. The sum is 64-bit, so extreme
        // octaves cannot overflow it.
        written = 12 + std::int64_t{Tonic{p->step, Accidental::Natural}.pitch_class()} + p->alter +
                  12 * std::int64_t{p->octave};
    } else if (const auto* u = std::get_if<musicxml::Unpitched>(&n.sound)) {
        adjustments.add(Adjustment::DrumNotes);
        written = 12 + std::int64_t{Tonic{u->display_step, Accidental::Natural}.pitch_class()} +
                  12 * std::int64_t{u->display_octave};
    }

    // A rest has no written key; it skips this block and only moves the anchor and the cursor.
    if (written) {
        const std::int64_t sounding = num::saturating_add<std::int64_t>(*written, w.transpose);
        // Ties are matched by the written key, so a change of transposition between two tied notes
        // does not part them. Only the sounding key reaches the track: written 60 with transpose
        // -2 sounds as 58.
        const auto written_key = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*written, 0, 127));
        const auto sounding_key = static_cast<std::uint8_t>(std::clamp<std::int64_t>(sounding, 0, 127));
        const std::uint64_t start =
            to_ticks(static_cast<std::uint64_t>(std::max<std::int64_t>(s, 0)), w.divisions);
        // At least one tick, so a duration that rounds down to nothing still gives a note with a
        // length.
        const std::uint64_t length =
            std::max<std::uint64_t>(to_ticks(static_cast<std::uint64_t>(d), w.divisions), 1);

        // A stop that finds no open tie gives absent, and the note is then placed as a new one.
        const auto open = tie_stop ? w.open_ties.take(voice, written_key) : std::nullopt;
        if (open) {
            Note& tied = w.notes[*open];
            tied.length = Ticks{num::saturating_add(tied.length.value, length)};
            // The same index goes back in, so a chain keeps growing its first note: three tied
            // notes of 960 ticks become one of 2880.
            if (tie_start) w.open_ties.add(voice, written_key, *open);
        } else if (velocity.value > 0) {
            Note note;
            note.id = NoteId{w.notes.size()};
            note.start = Ticks{start};
            note.length = Ticks{length};
            note.pitch = Pitch{sounding_key, 0};
            note.velocity = velocity;
            note.voice = voice;
            // Must come before the push_back, while size() is still the index the new note will
            // get.
            if (tie_start) w.open_ties.add(voice, written_key, w.notes.size());
            w.notes.push_back(note);
        }
    }
    // Set for rests and chord notes as well. A chord note leaves the cursor alone, because the
    // first note of the chord has already moved it.
    w.anchor = s;
    if (!chord) w.cursor = num::saturating_add(s, d);
}

void Reading::read_attributes(Walk& w, const musicxml::Attributes& a) {
    // Zero is ignored and the earlier value stays, which keeps to_ticks from dividing by zero.
    if (a.divisions && *a.divisions != 0) w.divisions = *a.divisions;
    // The first usable signature in the score wins. One that cannot be used, such as beats "3+2",
    // leaves the meter unset, so a later one can still fill it.
    if (!meter && a.time) {
        const auto beats = small_number(a.time->beats);
        const auto unit = small_number(a.time->beat_type);
        if (beats && unit && *beats >= 1 && *beats <= 32 &&
            (*unit == 1 || *unit == 2 || *unit == 4 || *unit == 8 || *unit == 16 || *unit == 32)) {
            meter = Meter{*beats, *unit};
        }
    }
    if (!key && a.key && a.key->fifths) {
        bool minor = false;
        const std::string_view mode =
            a.key->mode ? std::string_view(*a.key->mode) : std::string_view("major");
        if (mode == "minor" || mode == "aeolian") {
            minor = true;
        } else if (mode != "major" && mode != "ionian") {
            // Any other mode is counted and read as the major key with the same fifths.
            adjustments.add(Adjustment::ModalKeys);
        }
        // Clamped before it is narrowed: 70000 would otherwise wrap to 4464 in 16 bits.
        const auto fifths = static_cast<std::int16_t>(std::clamp<std::int32_t>(*a.key->fifths, -100, 100));
        key = Key::from_fifths(fifths, minor);
    }
    if (a.transpose) {
        // Added in 64 bits, where twelve times any 32-bit octave change fits: chromatic -2 with
        // octave change -1 gives -14. The result replaces the earlier transposition and does not
        // add to it.
        const std::int64_t t =
            std::int64_t{a.transpose->chromatic} + 12 * std::int64_t{a.transpose->octave_change};
        w.transpose = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            t, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    }
}

void Reading::read_item(Walk& w, const musicxml::Item& item) {
    if (const auto* n = std::get_if<musicxml::Note>(&item)) {
        place_note(w, *n);
    } else if (const auto* b = std::get_if<musicxml::Backup>(&item)) {
        const auto d = static_cast<std::int64_t>(
            std::min<std::uint64_t>(b->duration, std::numeric_limits<std::int64_t>::max()));
        // A backup longer than the time already passed stops at 0, the start of the part.
        w.cursor = std::max<std::int64_t>(num::saturating_sub(w.cursor, d), 0);
    } else if (const auto* f = std::get_if<musicxml::Forward>(&item)) {
        const auto d = static_cast<std::int64_t>(
            std::min<std::uint64_t>(f->duration, std::numeric_limits<std::int64_t>::max()));
        w.cursor = num::saturating_add(w.cursor, d);
    } else if (const auto* dir = std::get_if<musicxml::Direction>(&item)) {
        // The last known mark of the direction wins, and it holds for all later notes of the part
        // in document order, whatever their voice.
        for (const auto& t : dir->types) {
            if (t.wedge) omissions.add(Omission::Hairpins);
            if (t.dynamics) {
                if (auto v = mark_velocity(*t.dynamics)) w.velocity = *v;
            }
        }
        tempo_statement(dir->tempo);
    } else if (const auto* a = std::get_if<musicxml::Attributes>(&item)) {
        read_attributes(w, *a);
    } else if (std::holds_alternative<musicxml::Harmony>(item)) {
        omissions.add(Omission::ChordSymbols);
    } else if (const auto* s = std::get_if<musicxml::Sound>(&item)) {
        tempo_statement(s->tempo);
    } else if (const auto* bar = std::get_if<musicxml::Barline>(&item)) {
        if (bar->repeat) adjustments.add(Adjustment::Repeats);
    }
}

// The least common multiple of the divisions stated inside measures.
std::uint32_t score_ppq(const musicxml::Score& score, Tally<Adjustment>& adjustments) {
    std::uint64_t l = 1;
    for (const auto& part : score.parts) {
        for (const auto& m : part.measures) {
            // Divisions stated in loose content do not shape the grid, though the walk still obeys
            // them, so notes under them may be rounded.
            if (m.loose) continue;
            for (const auto& item : m.items) {
                const auto* a = std::get_if<musicxml::Attributes>(&item);
                if (!a || !a->divisions || *a->divisions == 0) continue;
                // Cannot overflow: l is at most kMaxPpq here and the other operand fits 32 bits,
                // so the result stays far below 64 bits.
                l = std::lcm(l, std::uint64_t{*a->divisions});
                if (l > kMaxPpq) {
                    adjustments.add(Adjustment::ClipGrid);
                    return static_cast<std::uint32_t>(kMaxPpq);
                }
            }
        }
    }
    if (l < 2) return 960;
    // Rounds 960 up to a multiple of l, so the grid is fine enough and still exact: 7 gives 138 *
    // 7 = 966, 480 gives 960, and an l of 960 or more stands as it is.
    const std::uint64_t multiple = (960 + l - 1) / l * l;
    return static_cast<std::uint32_t>(multiple > kMaxPpq ? l : multiple);
}

}  // namespace

Preflight preflight(std::string_view text) {
    Preflight out;
    for (std::size_t at = text.find("<note"); at != std::string_view::npos; at = text.find("<note", at + 1)) {
        const std::string_view rest = text.substr(at + 5);
        if (rest.empty()) break;
        // The character after the name decides, so `<notehead>` is not counted as a note.
        if (rest[0] == '/' || rest[0] == '>' || starts_with_white_space(rest)) ++out.notes;
    }
    // The next "</alter>" and the next "." only move forward, so each is found once
    // whatever the nesting.
    std::size_t close = 0;
    std::size_t dot = 0;
    bool searched = false;
    for (std::size_t at = text.find("<alter>"); at != std::string_view::npos;
         at = text.find("<alter>", at + 1)) {
        const std::size_t from = at + 7;
        // A position found earlier is used again while it still lies ahead of the current tag.
        if (!searched || close < from) {
            close = text.find("</alter>", from);
            // With no closing tag ahead of this one there is none for later tags either, so the
            // search can end.
            if (close == std::string_view::npos) break;
        }
        if (!searched || dot < from) dot = text.find('.', from);
        searched = true;
        // A point inside the element marks a decimal: "0.5" counts and "-1" does not. When no
        // point is left, dot is npos, the largest value, and the test fails.
        if (dot < close) ++out.quarter_tones;
    }
    return out;
}

EventImportResult read_score(std::string_view text) {
    // Taken from the raw text because a note that parse leaves out has no trace in the model.
    const Preflight counts = preflight(text);
    auto score = musicxml::parse(text);
    if (!score) return std::unexpected(EventImportError::unreadable(std::move(score.error())));

    Reading r;
    // Comes before any part is walked, since to_ticks scales by it and a later change would leave
    // earlier notes on another grid.
    r.ppq = score_ppq(*score, r.adjustments);
    r.adjustments.add(Adjustment::QuarterTones, counts.quarter_tones);

    std::vector<ImportedTrack> tracks;
    std::uint64_t number = 0;
    // The first entry of the part list with an id names that part.
    std::unordered_map<std::string_view, std::string_view> names;
    // emplace keeps the entry that is already there, so a repeated id does not rename the part.
    // The views point into score, which has to stay unchanged while names is in use.
    for (const auto& sp : score->part_list) names.emplace(sp.id, sp.name);
    for (const auto& part : score->parts) {
        // Counts parts that end up without a track as well, so a default name gives the part's
        // place in the score.
        ++number;
        const auto entry = names.find(part.id);
        std::string name(entry == names.end() ? std::string_view{} : text::trim(entry->second));
        if (name.empty()) name = fmt::format("Part {}", number);

        Walk w;
        for (const auto& m : part.measures) {
            for (const auto& item : m.items) r.read_item(w, item);
        }
        // A tie left open changes nothing in its note, which keeps the length gathered so far; it
        // is only counted.
        r.adjustments.add(Adjustment::OpenTies, w.open_ties.size());
        // A part of rests alone gives no track, but the tempo, meter and key it stated are kept in
        // r.
        if (w.notes.empty()) continue;
        if (auto t = imported_track(std::move(name), r.ppq, std::move(w.notes), {}))
            tracks.push_back(std::move(*t));
    }

    // The comparison keeps the unsigned difference from wrapping: 10 tags and 8 notes seen give 2
    // unread.
    const std::uint64_t unread = counts.notes > r.notes_seen ? counts.notes - r.notes_seen : 0;
    r.omissions.add(Omission::UnreadNotes, unread);
    // A score without tracks is refused only when no note went unread; otherwise the result is
    // returned with no tracks, and its omissions tell why.
    if (tracks.empty() && unread == 0)
        return std::unexpected(EventImportError::of(EventImportError::NotAnEventFile));

    ImportedEvents out;
    out.tempo = r.tempo;
    out.tracks = std::move(tracks);
    out.omissions = r.omissions.list();
    out.adjustments = r.adjustments.list();
    out.tempo_changes = r.tempo_changes;
    out.ppq = r.ppq;
    out.meter = r.meter;
    out.key = r.key;
    return out;
}

}  // namespace velmora
