// The source of live events: the MIDI input of a workspace window, or an
// in-process stand-in in tests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "model/events/scalars.hpp"

namespace velmora::gui {
template <class T>
class Receiver;
}  // namespace velmora::gui

namespace velmora::live {

// One place live events come from: a MIDI source, or one of the two keyboards.
struct InputSource {
    std::string name;
    std::uint32_t id = 0;
    bool keyboard = false;

    friend bool operator==(const InputSource&, const InputSource&) = default;
};

struct LiveNoteOn {
    VoiceId voice{};
    Level velocity{};
    std::uint32_t note = 0;  // pairs the note-on with its note-off within one source
    Pitch pitch{};
    std::uint32_t source = 0;
    friend bool operator==(const LiveNoteOn&, const LiveNoteOn&) = default;
};

struct LiveNoteOff {
    Level release{};
    std::uint32_t note = 0;
    std::uint32_t source = 0;
    friend bool operator==(const LiveNoteOff&, const LiveNoteOff&) = default;
};

// Any other message of a source (controller changes and the like), carried as
// received; the MIDI input decodes it, the live input passes it on untouched.
struct LiveOther {
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t size = 0;
    std::uint32_t source = 0;
    friend bool operator==(const LiveOther&, const LiveOther&) = default;
};

struct LiveEvent {
    std::variant<LiveNoteOn, LiveNoteOff, LiveOther> kind;
    friend bool operator==(const LiveEvent&, const LiveEvent&) = default;
};

// What the transport derives from the session for playing live notes; its
// content belongs to the transport and the MIDI input.
struct LiveMonitoringPlan;

// A live-event source, shared between the live input and the other owners the
// shell hands it to.
class EventInput {
public:
    virtual ~EventInput() = default;

    // The MIDI sources connected now, in connection order.
    virtual std::vector<InputSource> sources() const = 0;
    // Another receiving end of the events played on any MIDI source.
    virtual gui::Receiver<LiveEvent> subscribe() = 0;
    // Another receiving end of signals sent whenever the source list may have changed.
    virtual gui::Receiver<std::monostate> subscribe_sources() = 0;
    // Plays one event through the live monitoring path, as if a device had sent it.
    virtual void monitor(const LiveEvent& event) = 0;
    virtual void set_monitoring(const LiveMonitoringPlan& plan) = 0;
};

}  // namespace velmora::live
