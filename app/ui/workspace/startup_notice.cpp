// The startup notice (what the start-up checks found wrong with this installation) and the
// help panel of the subject picked in help mode.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/help/help_panel.hpp"
#include "app/ui/startup_notice/finding_row.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/workspace/overlay_layer.hpp"
#include "app/ui/workspace/sheet_frame.hpp"
#include "app/ui/workspace/sheet_texts.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

namespace {

gui::Div rule(const Theme& theme) {
    gui::Div r;
    r.style.size.height = gui::px(1);
    r.style.background = theme.rule();
    return r;
}

}  // namespace

// The sentence beside the continue key. Zero findings have a wording of their own, and the plural
// s is left out for exactly 1: 1 gives "1 thing to fix in this installation", 2 gives "2 things to
// fix in this installation".
std::string startup_summary(std::size_t findings) {
    if (findings == 0) return "nothing to fix — every check passed";
    return fmt::format("{} thing{} to fix in this installation", findings, findings == 1 ? "" : "s");
}

// Gives no overlay while the flag is off. The rows and the count below them both come from
// w.startup.findings in the same render, so they can't disagree.
Overlay render_startup_notice(const Workspace& w, gui::Window&, Workspace::Cx& cx, const Theme& theme) {
    if (!w.startup_notice_open) return std::nullopt;
    // One closer is handed to both the continue key and the frame, so either way out leaves the
    // same state. It clears the flag and leaves the findings in place, so the notice can be opened
    // again with the same rows.
    const auto close = [](Workspace& ws) { ws.startup_notice_open = false; };
    gui::Div card = sheet_card(Sheet::StartupNotice, theme);
    card.child(sheet_title("installation", theme));
    card.child(rule(theme));
    startup_notice::finding_rows(card, w.startup.findings, theme);
    card.child(rule(theme));
    gui::Div footer;
    footer.id = gui::ElementId("startup-notice-footer");
    footer.style.align_items = gui::Align::Center;
    footer.style.justify = gui::Justify::SpaceBetween;
    footer.style.gap_x = theme.spacing(3);
    gui::Div summary = sheet_line(startup_summary(w.startup.findings.size()), theme);
    summary.id = gui::ElementId("startup-notice-summary");
    footer.child(std::move(summary));
    gui::Div done = sheet_key("startup-notice-done", "continue", theme);
    close_on_click(done, cx.weak_entity(), close);
    footer.child(std::move(done));
    card.child(std::move(footer));
    return sheet_frame(Sheet::StartupNotice, std::move(card), theme, cx.weak_entity(), close);
}

// Shown while help mode holds a picked subject. The article is made anew in each render from that
// subject and the session as it is now, so nothing has to be refreshed when the session changes.
Overlay render_help_panel(const Workspace& w, gui::Window&, Workspace::Cx& cx, const Theme& theme) {
    gui::App& app = cx.app();
    const help::HelpMode& mode = w.help.read(app);
    if (!mode.shown) return std::nullopt;
    const ui_kit::Article article = help::SessionHelp{}.article(*mode.shown, w.session.read(app));

    gui::Div layer;
    layer.id = gui::ElementId("help-layer");
    gui::Style& s = layer.style;
    s.position = gui::Position::Absolute;
    s.inset = gui::Edges<gui::Length>::all(gui::px(0));
    s.align_items = gui::Align::Center;
    s.justify = gui::Justify::Center;
    s.block_mouse = true;
    gui::listeners(layer).on_mouse_down(gui::MouseButton::Left,
                                        [](const gui::MouseDownEvent&, gui::EventContext& ec) {
                                            // The click stops here, so handlers further out don't
                                            // act on it as well. The listener changes no state
                                            // itself: it sends Dismiss, and the panel goes when
                                            // mode.shown is empty at a later render.
                                            ec.stop_propagation();
                                            ec.dispatch_action(actions::Dismiss::boxed());
                                        });
    layer.child(help::help_panel(article, theme));
    return layer;
}

}  // namespace velmora::ui
