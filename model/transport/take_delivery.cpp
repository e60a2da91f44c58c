/*
 * Turns the takes carried by a transport event into the session's media types and commits them.
 * The event's kind selects the path, and only a MIDI take goes through the two converters, which
 * keep the order of their input.
 */
#include "model/transport/take_delivery.hpp"

#include <algorithm>
#include <span>

#include "model/scores/midi_file.hpp"

namespace velmora::transport {

std::vector<media::RecordedNote> recorded_notes(const std::vector<TakeNote>& notes) {
    std::vector<media::RecordedNote> out;
    out.reserve(notes.size());
    for (const TakeNote& n : notes) {
        out.push_back(media::RecordedNote{n.start, n.length, Pitch{n.semitone, n.cents}, Level{n.velocity},
                                          Level{n.release}, VoiceId{n.voice}});
    }
    return out;
}

std::vector<media::CapturedControl> captured_controls(const std::vector<TakeControl>& controls) {
    std::vector<media::CapturedControl> out;
    for (const TakeControl& c : controls) {
        // An empty message has no status byte, and size - 1 below would wrap around for it.
        if (c.target.size == 0) continue;
        // The status byte is split off and at most two data bytes follow: size 3 gives two, size 1
        // gives an empty span.
        const std::span<const std::uint8_t> data(c.target.bytes.data() + 1,
                                                 std::min<std::size_t>(c.target.size, 3) - 1);
        const auto control = control_from_status(c.target.bytes[0], data);
        if (!control) continue;
        out.push_back(media::CapturedControl{std::get<0>(*control), VoiceId{c.voice}, c.at, Level{c.value}});
    }
    return out;
}

TakeDelivery deliver_takes(Session& session, const TransportEvent& event, std::uint64_t at,
                           gui::Context<Session>& cx) {
    TakeDelivery out;
    // At most one branch runs, so the result field of the other kind stays empty.
    if (const auto* take = event.as<TransportEvent::Take>()) {
        out.midi =
            session.commit_take(Samples{take->start}, Samples{take->length}, recorded_notes(take->notes),
                                captured_controls(take->controls), at, cx);
    } else if (const auto* audio = event.as<TransportEvent::AudioTakes>()) {
        out.audio = session.commit_audio_takes(audio->takes, at, cx);
    }
    return out;
}

}  // namespace velmora::transport
