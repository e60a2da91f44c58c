// The share sheet: the two quick deliveries, each with a line saying what it writes.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/share_sheet/deliver_row.hpp"
#include "app/ui/workspace/overlay_layer.hpp"
#include "app/ui/workspace/sheet_frame.hpp"
#include "app/ui/workspace/sheet_texts.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

std::string mixdown_detail(std::uint32_t sample_rate, std::uint8_t bit_depth) {
    // The division is on integers, so 44100 reads as "44 khz" and 48000 as "48 khz". The cast
    // hands fmt a plain unsigned number, so a depth of 24 prints as digits and not as a character.
    return fmt::format("one file off the master · {} khz · {}-bit", sample_rate / 1000,
                       static_cast<unsigned>(bit_depth));
}

std::string stems_detail(std::size_t tracks) {
    // Only exactly one track drops the "s"; zero reads "0 tracks".
    return fmt::format("one file per track · {} track{}", tracks, tracks == 1 ? "" : "s");
}

Overlay render_share_sheet(const Workspace& w, gui::Window&, Workspace::Cx& cx, const Theme& theme) {
    if (!w.share_open) return std::nullopt;
    const Session& session = w.session.read(cx.app());
    // Used by the close key and the backdrop. It needs no notify of its own, since those paths
    // compare the open layers before and after and notify on a change.
    const auto close = [](Workspace& ws) { ws.share_open = false; };
    // The delivery rows get their own closer because it is handed just an App: it has to reach the
    // Workspace through the weak handle and notify by itself.
    const share_sheet::CloseSheet close_sheet = [weak = cx.weak_entity()](gui::App& app) {
        (void)weak.update(app, [](Workspace& ws, Workspace::Cx& wcx) {
            // A call that comes when the sheet is already closed ends here, without asking for
            // another redraw.
            if (!ws.share_open) return;
            ws.share_open = false;
            wcx.notify();
        });
    };

    gui::Div card = sheet_card(Sheet::Share, theme);
    card.child(sheet_title("share", theme));
    gui::Div rule;
    rule.style.size.height = gui::px(1);
    rule.style.background = theme.rule();
    card.child(std::move(rule));
    card.child(sheet_title("export", theme));
    card.child(share_sheet::deliver_row("mixdown", mixdown_detail(session.sample_rate, session.bit_depth),
                                        actions::DeliverMixdown::boxed(), theme, close_sheet));
    // The count is taken from the session at each render, so the line follows tracks added or
    // removed once the window is redrawn.
    card.child(share_sheet::deliver_row("stems", stems_detail(session.tracks.size()),
                                        actions::DeliverStems::boxed(), theme, close_sheet));
    gui::Div keys = sheet_keys(theme);
    gui::Div done = sheet_key("share-done", "close", theme);
    close_on_click(done, cx.weak_entity(), close);
    keys.child(std::move(done));
    card.child(std::move(keys));
    return sheet_frame(Sheet::Share, std::move(card), theme, cx.weak_entity(), close);
}

}  // namespace velmora::ui
