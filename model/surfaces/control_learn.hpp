// MIDI learn of a window: the user picks an on-screen control, moves an
// element on the hardware, and confirms; the result is one project binding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gui/core/app.hpp"
#include "model/control/surface.hpp"

namespace velmora {
struct Session;
}

namespace velmora::control {

// The capture in progress: what will be bound, and what was heard so far.
struct Listening {
    SurfaceTarget target;
    HeardValues values;  // absolute inputs as 7-bit values
    std::optional<SurfaceElement> element;
    bool delta_seen = false;
    std::optional<encoding::Encoding> encoding;  // chosen with cycle_encoding
};

// The binding that confirming would make.
struct LearnProposal {
    SurfaceTarget target;
    SurfaceElement element;
    std::optional<std::string> replaces;  // "fader.1 was driving Bass volume"
    Glue glue;
    bool settled = false;
    encoding::Encoding encoding = encoding::Encoding::Absolute;

    friend bool operator==(const LearnProposal&, const LearnProposal&) = default;
};

// The look of one target's on-screen control.
enum class LearnMark : std::uint8_t { Off = 0, Learnable = 1, Hovered = 2, Listening = 3 };

// Emitted when a capture starts (true) and when one in progress ends (false).
struct LearnCapture {
    bool capturing = false;
    friend bool operator==(const LearnCapture&, const LearnCapture&) = default;
};

class ControlLearn {
public:
    using Cx = gui::Context<ControlLearn>;

    explicit ControlLearn(gui::Entity<Session> session) : session_(std::move(session)) {}
    static gui::Entity<ControlLearn> create(gui::Entity<Session> session, gui::App& app);

    void toggle(Cx& cx);
    void hover(const SurfaceTarget& target, Cx& cx);
    void settle(Cx& cx);
    void pick_hovered(Cx& cx);
    void pick(const SurfaceTarget& target, Cx& cx);
    void hear(const SurfaceInput& input, Cx& cx);
    void cycle_encoding(Cx& cx);
    std::optional<LearnProposal> proposal(const Session& session) const;
    LearnMark state(const SurfaceTarget& target) const;
    // Binds the proposal through the session as one undoable step.
    void confirm(std::uint64_t position, Cx& cx);
    bool dismiss(Cx& cx);

    bool active() const { return active_; }
    const std::optional<SurfaceTarget>& hovered() const { return hovered_; }
    const std::optional<Listening>& listening() const { return listening_; }

private:
    void end_capture(Cx& cx);

    gui::Entity<Session> session_;
    std::optional<SurfaceTarget> hovered_;
    std::optional<Listening> listening_;
    bool active_ = false;
    bool hover_seen_ = false;
};

}  // namespace velmora::control
