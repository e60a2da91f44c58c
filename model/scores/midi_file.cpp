/*
 * Turns parsed MIDI tracks into imported tracks, and converts single levels and control messages
 * between MIDI bytes and the model's values. imported_events goes over each track twice: once for
 * tempo, meter, name and skipped items, then through a TrackMapping of its own that pairs note
 * starts with ends and gathers control points. Tempo, meter and the tallies are shared by all
 * tracks, so a track without notes can still set them.
 */
#include "model/scores/midi_file.hpp"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "base/text.hpp"

namespace velmora {

namespace {

// Places the 14-bit bend at the top of 16 bits, leaving the low two at zero. Bytes 0 and 64 give
// 32768, the middle; 127 and 127 give 65532.
std::uint16_t bend_value(std::uint8_t data1, std::uint8_t data2) {
    // The top bit of data2 falls out of the 16-bit value.
    return static_cast<std::uint16_t>(((data2 & 0x7Fu) << 9) | ((data1 & 0x7Fu) << 2));
}

// The notes, lanes and counters of one track's channel messages.
class TrackMapping {
public:
    // Messages have to come in time order, since a note's end is matched to the start already
    // held. The status byte's high half picks the case, its low half the channel.
    void message(Ticks at, const MidiEvent::ChannelMessage& m, Tally<Omission>& omissions) {
        const auto channel = static_cast<std::uint8_t>(m.status & 0x0F);
        const VoiceId voice{channel};
        switch (m.status >> 4) {
            case 0x8: end_note(channel, m.data1, at); break;
            case 0x9:
                // A note-on with velocity 0 is MIDI's other way to end a note.
                if (m.data2 == 0) {
                    end_note(channel, m.data1, at);
                } else {
                    // One key on one channel holds a single sounding note, so the earlier one is
                    // closed here before its entry is overwritten.
                    if (end_note(channel, m.data1, at)) ++restarted_;
                    sounding_[{channel, m.data1}] = Sounding{at, m.data2};
                }
                break;
            case 0xA: omissions.add(Omission::PolyPressure); break;
            case 0xB:
                if (m.data1 == 0 || m.data1 == 32) {
                    omissions.add(Omission::BankSelects);
                } else {
                    const ControlTarget target =
                        m.data1 == 74 ? ControlTarget(ControlTarget::Timbre) : ControlTarget::for_cc(m.data1);
                    lanes_[{target, voice}].emplace_back(at, Level::from_midi(m.data2));
                }
                break;
            case 0xC: omissions.add(Omission::ProgramChanges); break;
            case 0xD:
                lanes_[{ControlTarget::Pressure, voice}].emplace_back(at, Level::from_midi(m.data1));
                break;
            case 0xE:
                lanes_[{ControlTarget::Bend, voice}].emplace_back(at, Level{bend_value(m.data1, m.data2)});
                break;
            default: omissions.add(Omission::Unrecognised); break;
        }
    }

    // Ends every note still sounding at the track's end; the count of them.
    std::uint64_t finish(Ticks end) {
        std::uint64_t n = 0;
        while (!sounding_.empty()) {
            const auto [channel, key] = sounding_.begin()->first;
            end_note(channel, key, end);
            ++n;
        }
        return n;
    }

    std::vector<Note> take_notes() { return std::move(notes_); }
    std::vector<ControlLane> take_lanes() {
        std::vector<ControlLane> out;
        for (auto& [key, points] : lanes_) out.push_back(lane_from_values(key.first, key.second, points));
        return out;
    }
    bool empty() const { return notes_.empty() && lanes_.empty(); }

    std::uint64_t restarted_ = 0;
    std::uint64_t no_length_ = 0;
    std::uint64_t channel_ten_ = 0;

private:
    struct Sounding {
        Ticks start;
        std::uint8_t velocity;
    };

    // Ends the sounding note (channel, key); false when none sounds.
    bool end_note(std::uint8_t channel, std::uint8_t key, Ticks at) {
        auto it = sounding_.find({channel, key});
        if (it == sounding_.end()) return false;
        const Sounding s = it->second;
        sounding_.erase(it);
        if (at <= s.start) ++no_length_;
        // A note started at 480 and ended at 720 gets 240 ticks; an end at or before the start
        // gives 1, so no note has zero length.
        const std::uint64_t length = at > s.start ? at.value - s.start.value : 1;
        if (key < 128 && s.velocity > 0) {
            Note n;
            // Ids follow the order in which notes end, not start.
            n.id = NoteId{notes_.size()};
            n.start = s.start;
            n.length = Ticks{length};
            n.pitch = Pitch{key, 0};
            n.velocity = Level::from_midi(s.velocity);
            n.voice = VoiceId{channel};
            notes_.push_back(n);
            // Channels count from 0 here, so 9 is channel 10.
            if (channel == 9) ++channel_ten_;
        }
        return true;
    }

    std::map<std::pair<std::uint8_t, std::uint8_t>, Sounding> sounding_;
    std::vector<Note> notes_;
    std::map<std::pair<ControlTarget, VoiceId>, std::vector<std::pair<Ticks, Level>>> lanes_;
};

}  // namespace

ImportedEvents imported_events(std::uint16_t format, std::uint16_t division,
                               std::span<const ParsedTrack> tracks) {
    ImportedEvents out;
    Tally<Omission> omissions;
    Tally<Adjustment> adjustments;
    bool meter_taken = false;
    std::vector<ImportedTrack> kept;

    std::uint64_t number = 0;
    for (const ParsedTrack& track : tracks) {
        // Counts tracks that are later dropped too, so a fallback name gives the place in the
        // file.
        ++number;
        std::optional<std::string> name;
        for (const MidiEvent& e : track.events) {
            if (const auto* t = std::get_if<MidiEvent::SetTempo>(&e.kind)) {
                // Only the first tempo is kept, whichever track holds it. 500000 microseconds a
                // quarter gives 120, and a stated 0 is taken as 120 to avoid dividing by zero.
                if (!out.tempo) {
                    out.tempo = t->micros_per_quarter == 0
                                    ? 120.0
                                    : 60'000'000.0 / static_cast<double>(t->micros_per_quarter);
                } else {
                    out.tempo_changes = num::saturating_add<std::uint64_t>(out.tempo_changes, 1);
                }
            } else if (const auto* ts = std::get_if<MidiEvent::TimeSignature>(&e.kind)) {
                // A meter outside these ranges is passed over without ending the search, so a
                // later one can still count. The denominator is a power of two: 3 gives 8.
                if (!meter_taken && ts->numerator >= 1 && ts->numerator <= 32 && ts->denominator_power <= 5) {
                    out.meter = Meter{ts->numerator, static_cast<std::uint8_t>(1u << ts->denominator_power)};
                    meter_taken = true;
                }
            } else if (const auto* s = std::get_if<MidiEvent::Skipped>(&e.kind)) {
                omissions.add(s->kind);
            } else if (const auto* tn = std::get_if<MidiEvent::TrackName>(&e.kind)) {
                if (!name && !text::trim(tn->text).empty()) name = tn->text;
            }
        }

        TrackMapping mapping;
        for (const MidiEvent& e : track.events) {
            if (const auto* m = std::get_if<MidiEvent::ChannelMessage>(&e.kind))
                mapping.message(e.at, *m, omissions);
        }
        // finish comes first because it can still raise the no-length and channel-ten counts read
        // below.
        adjustments.add(Adjustment::StillSounding, mapping.finish(track.end));
        adjustments.add(Adjustment::Restarted, mapping.restarted_);
        adjustments.add(Adjustment::NoLength, mapping.no_length_);
        adjustments.add(Adjustment::ChannelTen, mapping.channel_ten_);
        if (mapping.empty()) continue;

        auto made = imported_track(name ? *name : fmt::format("track {}", number), division,
                                   mapping.take_notes(), mapping.take_lanes());
        // A division of 0 ends here, since imported_track refuses it.
        if (!made) continue;
        // Format 0 holds all channels in one track, so it is split by voice; other formats keep
        // their tracks whole.
        if (format == 0) {
            for (auto& t : split_by_voice(std::move(*made))) kept.push_back(std::move(t));
        } else {
            kept.push_back(std::move(*made));
        }
    }
    if (format > 1) adjustments.add(Adjustment::Patterns, kept.size());

    out.tracks = std::move(kept);
    out.omissions = omissions.list();
    out.adjustments = adjustments.list();
    out.ppq = division;
    return out;
}

std::uint8_t narrow_velocity(Level level) {
    // Adding half the divisor rounds to the nearest: 32768 gives 64. A result of 0 is raised to 1,
    // because a note-on with velocity 0 would end the note.
    const std::uint32_t v = (static_cast<std::uint32_t>(level.value) * 127u + 32767u) / 65535u;
    return static_cast<std::uint8_t>(v == 0 ? 1 : v);
}

// Uses the same targets as the file mapping, except that controllers 0 and 32 are not set apart as
// bank selects. data holds the bytes after the status; too few give nothing, and extra ones are
// ignored.
std::optional<std::tuple<ControlTarget, Level, VoiceId>> control_from_status(
    std::uint8_t status, std::span<const std::uint8_t> data) {
    const VoiceId voice{static_cast<std::uint8_t>(status & 0x0F)};
    switch (status & 0xF0) {
        case 0xB0:
            if (data.size() < 2) return std::nullopt;
            return std::tuple{
                data[0] == 74 ? ControlTarget(ControlTarget::Timbre) : ControlTarget::for_cc(data[0]),
                Level::from_midi(data[1]), voice};
        case 0xD0:
            if (data.empty()) return std::nullopt;
            return std::tuple{ControlTarget(ControlTarget::Pressure), Level::from_midi(data[0]), voice};
        case 0xE0:
            if (data.size() < 2) return std::nullopt;
            return std::tuple{ControlTarget(ControlTarget::Bend), Level{bend_value(data[0], data[1])}, voice};
        default: return std::nullopt;
    }
}

}  // namespace velmora
