/*
 * Runs learning as two nested states: a mode that is on or off, and inside it an optional capture
 * for one picked target. The UI reports hovers and picks, hear collects what the hardware sends,
 * and proposal derives a binding from that on demand, so nothing derived is stored and can go
 * stale. cycle_encoding and confirm both start from that same proposal, and confirm writes it to
 * the session. A capture announces its start and its end with LearnCapture events, and changes to
 * what is drawn are followed by a notify.
 */
#include "model/surfaces/control_learn.hpp"

#include <utility>

#include "model/session/session.hpp"
#include "model/session/session_views.hpp"

namespace velmora::control {

// The builder captures the by-value session parameter by reference and moves out of it, so it can
// deliver the session handle only once.
gui::Entity<ControlLearn> ControlLearn::create(gui::Entity<Session> session, gui::App& app) {
    return app.make<ControlLearn>([&](Cx&) { return ControlLearn(std::move(session)); });
}

// Clears the capture before emitting, so the object already reads as not listening when the event
// goes out. It does not notify; toggle, confirm and dismiss do that after calling it.
void ControlLearn::end_capture(Cx& cx) {
    listening_.reset();
    cx.emit(LearnCapture{false});
}

// Switching off also drops the hover and ends a capture in progress, so no listening_ survives
// while active_ is false.
void ControlLearn::toggle(Cx& cx) {
    active_ = !active_;
    if (!active_) {
        hovered_.reset();
        hover_seen_ = false;
        // The check keeps the events paired: an end is emitted only if a capture was running.
        if (listening_) end_capture(cx);
    }
    cx.notify();
}

// The first target reported since the last settle wins and later ones are ignored until settle
// clears hover_seen_. With overlapping controls A and B reported in that order, A stays hovered.
void ControlLearn::hover(const SurfaceTarget& target, Cx& cx) {
    if (!active_ || hover_seen_) return;
    hover_seen_ = true;
    // The report still counts as seen, so settle keeps the hover, but an unchanged target causes
    // no redraw.
    if (hovered_ == target) return;
    hovered_ = target;
    cx.notify();
}

// Closes one round of hover reports. If a hover call arrived since the previous settle the target
// is kept; if none did, the pointer has left and the hover is cleared. It must therefore run after
// the hover calls of a round, not before them.
void ControlLearn::settle(Cx& cx) {
    const bool seen = std::exchange(hover_seen_, false);
    if (seen || !hovered_) return;
    hovered_.reset();
    cx.notify();
}

void ControlLearn::pick_hovered(Cx& cx) {
    if (!hovered_) return;
    pick(*hovered_, cx);
}

// Also turns the mode on, so a pick works without a toggle first. Picking while a capture runs
// replaces it whole: the values, element and chosen encoding heard so far are dropped, and a
// second start event is emitted with no end event in between.
void ControlLearn::pick(const SurfaceTarget& target, Cx& cx) {
    active_ = true;
    listening_ = Listening{target, {}, std::nullopt, false, std::nullopt};
    cx.emit(LearnCapture{true});
    cx.notify();
}

// Folds one hardware input into the capture; without a capture it does nothing.
void ControlLearn::hear(const SurfaceInput& input, Cx& cx) {
    if (!listening_) return;
    SurfaceElement from{input.element, input.surface};
    // The first element heard owns the capture, and inputs from others are dropped. Brushing a
    // second fader while the first is being learned thus cannot mix its values into the evidence.
    // The comparison includes the surface, so the same element on another device counts as
    // different.
    if (!listening_->element)
        listening_->element = std::move(from);
    else if (*listening_->element != from)
        return;
    switch (input.value.kind) {
        case SurfaceValue::Absolute:
            // Scales a 16-bit level to 7 bits with rounding to nearest: 0 gives 0, 32768 gives 64
            // and 65535 gives 127. The product is at most 65535 * 127 + 32767 = 8355712, which
            // fits 32 bits.
            listening_->values.add(
                static_cast<std::uint8_t>((std::uint32_t{input.value.level.value} * 127u + 32767u) / 65535u));
            break;
        case SurfaceValue::Delta: listening_->delta_seen = true; break;
        // A press adds no evidence about the encoding, but it has already fixed the element above,
        // which is enough for a proposal to exist.
        case SurfaceValue::Press: break;
    }
    cx.notify();
}

// Computes the binding from the capture without changing it, and returns nothing until an element
// has been heard. The encoding comes from the strongest source present: the user's own choice,
// then a delta input, then a guess from the collected 7-bit values. Only the guess can leave the
// proposal unsettled.
std::optional<LearnProposal> ControlLearn::proposal(const Session& session) const {
    if (!listening_ || !listening_->element) return std::nullopt;
    const Listening& l = *listening_;
    LearnProposal p;
    p.target = l.target;
    p.element = *l.element;
    if (l.encoding) {
        p.encoding = *l.encoding;
        p.settled = true;
    } else if (l.delta_seen) {
        p.encoding = encoding::Encoding::RelativeTwosComplement;
        p.settled = true;
    } else {
        std::tie(p.settled, p.encoding) = propose_encoding(l.values);
    }
    // Looks for what the element drives now. Only the element id is compared, not the surface, and
    // confirm stores only that id too. The search stops at the first match; if that already drives
    // the same target, replaces stays empty because nothing is lost.
    for (const auto& b : session.control_bindings) {
        if (b.element != p.element.element) continue;
        if (b.target != l.target) {
            std::optional<std::string_view> track_name;
            if (b.target.kind == SurfaceTarget::Command) {
                // The track may no longer exist; the label is then made without a name.
                if (const Track* t = session.track(b.target.command.track)) track_name = t->name;
            }
            p.replaces =
                p.element.element + " was driving " + b.target.label(SessionParamsView(session), track_name);
        }
        break;
    }
    // The glue follows from the target first and the encoding second: a command toggles whatever
    // the encoding, a parameter takes relative steps of 0.02 for a relative encoding, and an
    // absolute one uses scaled takeover.
    if (l.target.kind == SurfaceTarget::Command)
        p.glue = Glue{GlueMode::toggle(), false};
    else if (p.encoding != encoding::Encoding::Absolute)
        p.glue = Glue{GlueMode::relative(0.02f), false};
    else
        p.glue = Glue{GlueMode::absolute(Takeover::Scaled), false};
    return p;
}

// Steps on from the encoding currently proposed, so the first call moves past the guess instead of
// starting at a fixed value. The choice then overrides further evidence until the next pick builds
// a new capture.
void ControlLearn::cycle_encoding(Cx& cx) {
    const std::optional<LearnProposal> p = proposal(session_.read(cx));
    if (!p) return;
    // Wraps over the values 0 to 3, so 3 is followed by 0. Reading listening_ is valid here
    // because proposal returns a value only while a capture exists.
    listening_->encoding = static_cast<encoding::Encoding>((static_cast<int>(p->encoding) + 1) % 4);
    cx.notify();
}

// The order of the checks sets the priority: a target that is both hovered and being learned shows
// as Listening.
LearnMark ControlLearn::state(const SurfaceTarget& target) const {
    if (!active_) return LearnMark::Off;
    if (listening_ && listening_->target == target) return LearnMark::Listening;
    if (hovered_ == target) return LearnMark::Hovered;
    return LearnMark::Learnable;
}

// The proposal is a copy, so it outlives the end of the capture. The mode stays on afterwards,
// which lets the user pick the next control straight away. An unsettled proposal is bound as it
// stands.
void ControlLearn::confirm(std::uint64_t position, Cx& cx) {
    const std::optional<LearnProposal> p = proposal(session_.read(cx));
    if (!p) return;
    const ProjectControlBinding binding{p->element.element, p->target, p->glue, p->encoding};
    session_.update(cx,
                    [&](Session& s, gui::Context<Session>& scx) { s.bind_control(binding, position, scx); });
    end_capture(cx);
    cx.notify();
}

// Backs out one level per call: the first ends a running capture and leaves the mode on, the next
// turns the mode off. The result says whether there was anything to leave, so a third call returns
// false.
bool ControlLearn::dismiss(Cx& cx) {
    if (listening_) {
        end_capture(cx);
        cx.notify();
        return true;
    }
    if (!active_) return false;
    active_ = false;
    hover_seen_ = false;
    hovered_.reset();
    cx.notify();
    return true;
}

}  // namespace velmora::control
