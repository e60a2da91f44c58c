// The arrangement's own actions, answered on its root while the keyboard is inside it: the
// clipboard trio and the pointer paste, the point selection's clear and delete, and the
// toggles and duplicate of the selected tracks. Each resolves the editor's selection (or the
// clipboard) into an action for the window, or does the whole job itself.
#include "app/shell/actions/edit_actions.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/shell/actions/track_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/clipboard_item.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "gui/core/dispatch.hpp"
#include "model/clipboard/clipboard.hpp"
#include "model/editing/editor.hpp"
#include "model/session/session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

using clipboard::SessionClipboard;

// The selected clips as a copy source; none unless clips are selected.
std::optional<CopySource> clip_source(const EditView& view, const gui::App& app) {
    // No list and an empty list both come back as no source, so one check in Copy and Cut is
    // enough to know there is at least one clip to work on.
    auto pairs = view.editor.read(app).clip_copy_source();
    if (!pairs || pairs->empty()) return std::nullopt;
    return CopySource{CopySource::Clips{std::move(pairs)}};
}

using clipboard::copy_out;

// Plans a paste of the clipboard's own payload at the arrangement target.
std::optional<PastePlan> paste_plan(std::pair<TrackId, Samples> target, const Session& session,
                                    const gui::Platform& platform) {
    // Wraps the track and time as the Arrangement form of a paste target. The result can be empty,
    // and both paste handlers then dispatch nothing.
    return clipboard::paste_plan(
        clipboard::PasteTarget{clipboard::PasteTarget::Arrangement{target.first, target.second}}, session,
        platform);
}

// Takes the plan by value and moves it into the action's shared holder, so the caller must not use
// its plan afterwards. Nothing is pasted here: the session changes when the dispatched action is
// handled.
void commit_paste(PastePlan plan, gui::Window& window) {
    actions::CommitPaste commit;
    commit.plan = actions::Shared<PastePlan>(std::move(plan));
    window.dispatch_action(gui::boxed(commit));
}

// Shared by the arm, mute and solo handlers, which differ just in the action type. Toggle must be
// default constructible and have a `tracks` member that takes a vector of track ids.
template <class Toggle>
void toggle_selected(const EditView& view, gui::Window& window) {
    std::vector<TrackId> tracks = view.editor.read(window.app()).selection.tracks();
    // With no track selected nothing is dispatched, so the handler of the toggle does not get an
    // empty list from here.
    if (tracks.empty()) return;
    Toggle toggle;
    toggle.tracks = std::move(tracks);
    window.dispatch_action(gui::boxed(toggle));
}

// Installs f(view, action, event, window, cx) for A on the root; it runs while both the view
// and its window exist and ends the routing unless it passes the action on itself.
template <class A, class F>
void answer(gui::Div& root, const gui::WeakEntity<EditView>& self, const gui::WindowHandle& window, F f) {
    // The closure holds a weak reference to the view and a handle to the window, so a registered
    // listener does not keep the view alive. The two nested updates run f at once, which is why
    // capturing the action and event by reference works. The stored f is const inside the closure,
    // so it must be callable as const.
    gui::listeners(root).actions.on_action<A>(
        [self, window, f = std::move(f)](const A& action, gui::ActionEvent& event) {
            (void)self.update(event.app(), [&](EditView& v, EditView::Cx& cx) {
                (void)window.update([&](gui::Window& w) { f(v, action, event, w, cx); });
            });
        });
}

}  // namespace

// Empties the point selection of each lane and tells the caller whether there was a point to drop.
// The view is redrawn just in that case, so clearing an already empty selection costs no redraw.
bool EditView::clear_point_selection(Cx& cx) {
    bool held_points = false;
    // A lane can have an entry whose selection is empty; such an entry does not count as held
    // points, though it is erased with the rest.
    for (const auto& [lane, points] : point_selections) held_points = held_points || !points.empty();
    point_selections.clear();
    if (held_points) cx.notify();
    return held_points;
}

// Registers the handlers on the given root. They look up the editor, session and transport through
// the view when an action arrives, so they act on the selection of that moment and not on the one
// at the time of wiring.
void EditView::wire_actions(gui::Div& root, gui::Window& window, Cx& cx) const {
    const gui::WeakEntity<EditView> self = cx.weak_entity();
    const gui::WindowHandle handle = window.windows().handle(window);

    answer<actions::Copy>(root, self, handle,
                          [](EditView& v, const actions::Copy&, gui::ActionEvent&, gui::Window& w, Cx&) {
                              const gui::App& app = w.app();
                              const auto source = clip_source(v, app);
                              // Copying leaves the session as it is, so the result of copy_out is
                              // dropped: there is no plan to commit.
                              if (!source) return;
                              (void)copy_out(*source, false, v.session.read(app), w.windows().platform());
                          });
    answer<actions::Cut>(root, self, handle,
                         [](EditView& v, const actions::Cut&, gui::ActionEvent&, gui::Window& w, Cx&) {
                             const gui::App& app = w.app();
                             const auto source = clip_source(v, app);
                             if (!source) return;
                             // Same source as Copy, but the flag is true and the returned plan is
                             // kept. The copy comes first and the removal is dispatched after it,
                             // so when copy_out gives no plan no cut is committed.
                             auto plan = copy_out(*source, true, v.session.read(app), w.windows().platform());
                             if (!plan) return;
                             actions::CommitCut commit;
                             commit.plan = actions::Shared<CutPlan>(std::move(*plan));
                             w.dispatch_action(gui::boxed(commit));
                         });
    answer<actions::Paste>(root, self, handle,
                           [](EditView& v, const actions::Paste&, gui::ActionEvent&, gui::Window& w, Cx&) {
                               const gui::App& app = w.app();
                               const Session& s = v.session.read(app);
                               // A keyboard paste lands by the transport's position, whereas the
                               // pointer paste below takes its time from the mouse. The editor
                               // turns that position into a track and a time, or into no target.
                               const Samples at{v.transport.read(app).position()};
                               const auto target = v.editor.read(app).arrangement_paste_target(s, at);
                               if (!target) return;
                               if (auto plan = paste_plan(*target, s, w.windows().platform()))
                                   commit_paste(std::move(*plan), w);
                           });
    answer<actions::PasteAtPointer>(
        root, self, handle,
        [](EditView& v, const actions::PasteAtPointer&, gui::ActionEvent&, gui::Window& w, Cx&) {
            const gui::App& app = w.app();
            // No target when the pointer is unknown, left of the timeline or not over a row; the
            // action then does nothing.
            const auto target = v.pointer_paste_target(w, app);
            if (!target) return;
            if (auto plan = paste_plan(*target, v.session.read(app), w.windows().platform()))
                commit_paste(std::move(*plan), w);
        });
    answer<actions::ClearSelection>(root, self, handle,
                                    [](EditView& v, const actions::ClearSelection&, gui::ActionEvent&,
                                       gui::Window&, Cx& vcx) { (void)v.clear_point_selection(vcx); });
    answer<actions::DeleteSelectedClips>(root, self, handle,
                                         [](EditView& v, const actions::DeleteSelectedClips&,
                                            gui::ActionEvent& event, gui::Window& w, Cx& vcx) {
                                             // Selected automation points take precedence over
                                             // clips. If no points were deleted the action is
                                             // passed on, so that a handler further along the
                                             // route can deal with the clips.
                                             if (!v.delete_selected_points(w, vcx)) event.propagate();
                                         });
    answer<actions::DuplicateSelectedTrack>(
        root, self, handle,
        [](EditView& v, const actions::DuplicateSelectedTrack&, gui::ActionEvent&, gui::Window& w, Cx&) {
            // Duplicating works on the selection's single track, not on the list that the toggles
            // below use; without one nothing is dispatched.
            const auto track = v.editor.read(w.app()).selection.track();
            if (!track) return;
            actions::DuplicateTrack duplicate;
            duplicate.track = *track;
            w.dispatch_action(gui::boxed(duplicate));
        });
    answer<actions::ToggleSelectedArm>(
        root, self, handle,
        [](EditView& v, const actions::ToggleSelectedArm&, gui::ActionEvent&, gui::Window& w, Cx&) {
            toggle_selected<actions::ToggleTracksArm>(v, w);
        });
    answer<actions::ToggleSelectedMute>(
        root, self, handle,
        [](EditView& v, const actions::ToggleSelectedMute&, gui::ActionEvent&, gui::Window& w, Cx&) {
            toggle_selected<actions::ToggleTracksMute>(v, w);
        });
    answer<actions::ToggleSelectedSolo>(
        root, self, handle,
        [](EditView& v, const actions::ToggleSelectedSolo&, gui::ActionEvent&, gui::Window& w, Cx&) {
            toggle_selected<actions::ToggleTracksSolo>(v, w);
        });
}

}  // namespace velmora::ui
