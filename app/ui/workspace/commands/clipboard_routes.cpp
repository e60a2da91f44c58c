// Rows of the route table: the session half of pastes and cuts, the drop of a drag, and
// bringing media in through the import prompt.
#include <variant>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "app/ui/workspace/commands/route_kit.hpp"
#include "model/editing/editor.hpp"
#include "model/tracks/selection.hpp"

namespace velmora::ui::commands {

namespace {

// What a paste made becomes the selection: pasted notes in the piano roll, pasted clips in
// the arrangement. A refused paste leaves both as they were.
void commit_paste(Workspace& w, const actions::CommitPaste& action, Cx& cx) {
    if (!action.plan) return;
    gui::App& app = cx.app();
    const std::uint64_t at = w.transport.read(app).position();
    auto receipt = w.session.update(
        app, [&](Session& s, gui::Context<Session>& scx) { return s.apply_paste(*action.plan, at, scx); });
    if (!receipt) return;
    if (const auto* notes = std::get_if<PasteReceipt::Notes>(&receipt->value)) {
        w.piano_roll.update(app, [&](PianoRollPanel& roll, gui::Context<PianoRollPanel>& rcx) {
            roll.update_selection(notes->clip, notes->notes, rcx);
        });
        return;
    }
    const auto& clips = std::get<PasteReceipt::Clips>(receipt->value).clips;
    w.editor.update(app, [&](editing::Editor& e, editing::Editor::Cx& ecx) {
        if (select_clips(e, clips)) ecx.notify();
    });
}

}  // namespace

void install_clipboard_routes(const Routes& r) {
    route<actions::CommitPaste>(r, [](Workspace& w, const actions::CommitPaste& action, gui::Window&,
                                      Cx& cx) { commit_paste(w, action, cx); });
    session_route<actions::CommitCut>(
        r, [](Session& s, const actions::CommitCut& action, std::uint64_t at, gui::Context<Session>& scx) {
            return action.plan && s.apply_cut(*action.plan, at, scx);
        });
    route<actions::CommitDrop>(r, [](Workspace& w, const auto&, gui::Window&, Cx& cx) { w.commit_drop(cx); });
    route<actions::ImportMedia>(
        r, [](Workspace& w, const auto&, gui::Window& window, Cx& cx) { w.import_media(window, cx); });
    route<actions::ImportSamplerSource>(
        r, [](Workspace& w, const actions::ImportSamplerSource& action, gui::Window& window, Cx& cx) {
            w.import_sampler_source(action.device, window, cx);
        });
}

}  // namespace velmora::ui::commands
