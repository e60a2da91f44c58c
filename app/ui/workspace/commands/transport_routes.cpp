// Rows of the route table: the transport, locating and the history.
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/deliver_window/delivery_actions.hpp"
#include "app/ui/widgets/timecode_input.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/editing/editor.hpp"
#include "model/session/automation.hpp"
#include "model/time/clock.hpp"

namespace velmora::ui::commands {

namespace {

using transport::Transport;

void on_transport(Workspace& w, Cx& cx, void (Transport::*op)(Transport::Cx&)) {
    w.transport.update(cx.app(), [&](Transport& t, Transport::Cx& tcx) { (t.*op)(tcx); });
}

// A row running one transport operation that takes nothing but its context.
template <void (Transport::*Op)(Transport::Cx&)>
auto transport_op() {
    return [](Workspace& w, const auto&, gui::Window&, Cx& cx) { on_transport(w, cx, Op); };
}

void locate(Workspace& w, std::optional<Samples> position, Cx& cx) {
    if (!position) return;
    w.transport.update(cx.app(), [&](Transport& t, Transport::Cx& tcx) { t.locate(position->value, tcx); });
}

// A clip edge after (or before) the playhead, found by the session.
template <std::optional<Samples> (Session::*Edge)(Samples) const>
auto locate_clip_edge() {
    return [](Workspace& w, const auto&, gui::Window&, Cx& cx) {
        gui::App& app = cx.app();
        const Samples at{w.transport.read(app).position()};
        locate(w, (w.session.read(app).*Edge)(at), cx);
    };
}

// The canonical form of a counter text. The counter writes ":" after every second digit as
// they are typed, so four digits arrive as "10:00": a text in that typing form that does not
// normalize as it stands is read as its run of digits.
std::optional<std::string> normalized(Clock mode, std::string_view text, const ClockBasis& basis) {
    if (auto normal = mode.normalize(text, basis)) return normal;
    if (mode != Clock::Timecode || mode.align_partial(text) != text) return std::nullopt;
    std::string digits;
    for (const char c : text)
        if (c != ':') digits += c;
    return mode.normalize(digits, basis);
}

// The counter's commit: a reading that reads moves the playhead there and ends the edit
// showing it; one that does not leaves the counter editing what was typed.
void locate_timecode(Workspace& w, const actions::LocateTimecode& action, gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const ClockBasis basis = session::basis_of(w.session.read(app));
    const Clock mode = w.editor.read(app).clock;
    const std::string text = normalized(mode, action.text, basis).value_or(action.text);
    const bool sent = w.transport.update(
        app, [&](Transport& t, Transport::Cx& tcx) { return t.locate_reading(text, mode, basis, tcx); });
    if (!sent) return;
    // The playhead follows only once the engine reports, so the counter shows the position
    // the transport was sent to rather than the one it is leaving.
    const Samples target = mode.parse(text, basis).value_or(Samples{w.transport.read(app).position()});
    std::string reading = mode.format(target, basis);
    w.counter.update(app, [&](TimecodeInput& c, gui::Context<TimecodeInput>& ccx) {
        c.finish_edit(std::move(reading), ccx);
    });
    w.set_view(w.view, window, cx);
    cx.notify();
}

// Giving up on a counter edit shows the playhead's reading again in place of what was typed:
// a stopped transport sends no further reading that would replace it.
void cancel_timecode_edit(Workspace& w, gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    std::string reading = w.clock_reading(app);
    w.counter.update(app, [&](TimecodeInput& c, gui::Context<TimecodeInput>& ccx) {
        c.finish_edit(std::move(reading), ccx);
    });
    w.set_view(w.view, window, cx);
}

}  // namespace

void install_transport_routes(const Routes& r) {
    route<actions::StartPlayback>(r, transport_op<&Transport::play>());
    route<actions::StopPlayback>(r, transport_op<&Transport::stop>());
    route<actions::TogglePlayback>(r, transport_op<&Transport::toggle_play>());
    route<actions::ToggleRecord>(r, transport_op<&Transport::toggle_record>());
    route<actions::ToggleLoopPlayback>(r, transport_op<&Transport::toggle_looping>());
    route<actions::ReturnToStart>(r, transport_op<&Transport::return_to_start>());
    route<actions::CycleLaunchQuantum>(r, transport_op<&Transport::cycle_launch_quantum>());

    // The delivery window's root locates with the same call.
    route<actions::LocatePlayhead>(
        r, [](Workspace& w, const actions::LocatePlayhead& a, gui::Window&, Cx& cx) {
            delivery_actions::locate_playhead(delivery_actions::models_of(w), a.at.value, cx.app());
        });
    route<actions::LocateNextClipEdge>(r, locate_clip_edge<&Session::next_clip_edge>());
    route<actions::LocatePreviousClipEdge>(r, locate_clip_edge<&Session::previous_clip_edge>());
    route<actions::LocateToScene>(r, [](Workspace& w, const actions::LocateToScene& a, gui::Window&, Cx& cx) {
        const auto& scenes = w.session.read(cx.app()).scenes;
        if (a.scene < scenes.size()) locate(w, scenes[a.scene].start, cx);
    });
    route<actions::LocateTimecode>(r, locate_timecode);
    route<actions::CancelTimecodeEdit>(r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) {
        cancel_timecode_edit(w, window, cx);
    });

    session_route<actions::Undo>(
        r, [](Session& s, const auto&, std::uint64_t at, gui::Context<Session>& scx) { s.undo(at, scx); });
    session_route<actions::Redo>(
        r, [](Session& s, const auto&, std::uint64_t at, gui::Context<Session>& scx) { s.redo(at, scx); });
}

}  // namespace velmora::ui::commands
