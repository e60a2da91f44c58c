// Hands the takes of a finished recording from the transport to the session,
// and gives back what the session could not place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::transport {

struct TakeDelivery {
    // Why the MIDI take was not placed; absent when it was, or when the event
    // carried none. The take itself stays with the caller.
    std::optional<std::string> midi;
    std::vector<media::SkippedTake> audio;  // audio takes not placed, with their reasons
};

// The notes and controller values of a MIDI take as the session records them;
// messages that drive no controller are left out.
std::vector<media::RecordedNote> recorded_notes(const std::vector<TakeNote>& notes);
std::vector<media::CapturedControl> captured_controls(const std::vector<TakeControl>& controls);

// Commits the takes an event carries (a MIDI take or audio takes); other
// events change nothing.
TakeDelivery deliver_takes(Session& session, const TransportEvent& event, std::uint64_t at,
                           gui::Context<Session>& cx);

}  // namespace velmora::transport
