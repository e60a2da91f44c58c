/*
 * Keeps one cached line of text in step with three models. The session, the editor and the
 * transport share one handler, which computes the text anew and stores and notifies only a
 * different one. Drawing uses the stored text and never reads the models.
 */
#include "app/ui/workspace/counter_second.hpp"

#include <utility>

#include "app/shell/theme.hpp"
#include "model/editing/editor.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"
#include "model/time/clock.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

CounterSecond CounterSecond::create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                                    gui::Entity<transport::Transport> transport, Cx& cx) {
    const auto follow = [](CounterSecond& c, const auto&, Cx& ccx) {
        std::string now = c.reading(ccx.app());
        // A playhead move too small to alter the formatted text ends here, without a redraw.
        if (now == c.shown) return;
        c.shown = std::move(now);
        ccx.notify();
    };
    cx.observe(session, follow).detach();
    cx.observe(editor, follow).detach();
    cx.observe(transport, follow).detach();
    // The handles are moved only now, since the observe calls above still need them.
    CounterSecond c{std::move(session), std::move(editor), std::move(transport), {}};
    // The handler runs on later changes only, so the first text is filled in here.
    c.shown = c.reading(cx.app());
    return c;
}

std::string CounterSecond::reading(const gui::App& app) const {
    // Every mode other than Timecode is paired with Timecode; only Timecode itself is paired with
    // Bars.
    const Clock second = editor.read(app).clock == Clock::Timecode ? Clock::Bars : Clock::Timecode;
    return second.format(Samples{transport.read(app).position()}, session::basis_of(session.read(app)));
}

gui::AnyElement CounterSecond::render(gui::Window&, Cx& cx) {
    const Theme& theme = theme::current(cx.app());
    gui::Div readout;
    readout.id = gui::ElementId("counter-second");
    readout.style.text.family = std::string(theme.mono_font());
    readout.style.text.color = theme.screen_ink();
    readout.style.text.size = gui::FontSize::px(theme.text_size(3));
    readout.child(gui::text(shown));
    return readout;
}

}  // namespace velmora::ui
