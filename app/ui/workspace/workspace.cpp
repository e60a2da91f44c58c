/*
 * Builds a project window's root view and carries out its small interface actions: switching the
 * centre view, closing sheets, showing or folding bottom panels and handing menu commands to the
 * menu holder. Construction is one ordered sequence, because later steps take objects made by
 * earlier ones, and finished steps are recorded by name. The child views share the session and,
 * for the most part, the editor and transport, and some also get a weak handle back to the
 * workspace. Sizes flow the other way: the workspace observes its panels and redraws itself when a
 * shown width or height changes.
 */
#include "app/ui/workspace/workspace.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "app/mcp_host.hpp"
#include "app/shell/plugin_inspection.hpp"
#include "app/ui/automation_panel/automation_panel.hpp"
#include "app/ui/chain_panel/chain_panel.hpp"
#include "app/ui/deliver_view/deliver_view.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/ledger_panel/ledger_panel.hpp"
#include "app/ui/library_panel/library_panel.hpp"
#include "app/ui/mix_view/mix_view.hpp"
#include "app/ui/piano_roll/piano_roll_panel.hpp"
#include "app/ui/scope/scope_view.hpp"
#include "app/ui/session_view/session_view.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "app/ui/waveform/worker_pool.hpp"
#include "app/ui/widgets/timecode_input.hpp"
#include "app/ui/workspace/counter_second.hpp"
#include "model/editing/editor.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"
#include "model/surfaces/control_surface_state.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {

namespace {

// Redraws the workspace, whose bottom slot takes the panel's shown height, whenever that
// height changes.
template <class P>
gui::Subscription follow_shown_height(const gui::Entity<P>& panel, Workspace::Cx& cx) {
    // The last height seen lives in the closure, which is why the lambda is mutable; it starts
    // from the panel's height at subscription time. A panel notification that leaves the height
    // alone, such as 240 after 240, stops at the comparison and does not redraw the whole
    // workspace.
    return cx.observe(panel, [shown = panel.read(cx.app()).shown_height()](
                                 Workspace&, const gui::Entity<P>& seen, Workspace::Cx& wcx) mutable {
        const float now = seen.read(wcx.app()).shown_height();
        if (now == shown) return;
        shown = now;
        wcx.notify();
    });
}

// Redraws the workspace, whose main row gives the side panel its shown width, whenever that
// width changes.
template <class P>
gui::Subscription follow_shown_width(const gui::Entity<P>& panel, Workspace::Cx& cx) {
    return cx.observe(panel, [shown = panel.read(cx.app()).shown_width()](
                                 Workspace&, const gui::Entity<P>& seen, Workspace::Cx& wcx) mutable {
        const float now = seen.read(wcx.app()).shown_width();
        if (now == shown) return;
        shown = now;
        wcx.notify();
    });
}

}  // namespace

Workspace::Workspace(Workspace&&) noexcept = default;
Workspace& Workspace::operator=(Workspace&&) noexcept = default;
Workspace::~Workspace() = default;

// The workspace is a local value until it is returned, so nothing that outlives this call may keep
// a reference to it; longer-lived callbacks take a weak handle or receive the workspace as an
// argument. The factory lambdas below capture locals by reference and must likewise finish before
// the return.
Workspace Workspace::create(WorkspaceParts parts, std::optional<std::filesystem::path> root,
                            gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    Workspace w;
    // The record keeps string views, not copies, so a step name must be a literal or otherwise
    // outlive the workspace.
    auto step = [&w](std::string_view name) { w.construction_.push_back(name); };
    // Copies just the shared model handles. `parts` is not moved from here, so the references
    // taken below still read valid handles.
    static_cast<WindowModels&>(w) = parts;

    // 1 and 2: the window's appearance, then the model wiring.
    w.wire(window, cx);

    // 3: the child views and objects.
    const auto weak = cx.weak_entity();
    const auto& session = parts.session;
    const auto& editor = parts.editor;
    const auto& transport = parts.transport;
    const auto& drag = parts.drag_state;
    const auto& help = parts.help;
    w.ledger_panel = app.make<LedgerPanel>(
        [&](LedgerPanel::Cx& pcx) { return LedgerPanel::create(session, editor, help, pcx); });
    w.subscriptions_.push_back(follow_shown_width(w.ledger_panel, cx));
    step("ledger panel");
    w.library_panel = app.make<LibraryPanel>(
        [&](LibraryPanel::Cx& pcx) { return LibraryPanel::create(session, drag, help, pcx); });
    w.subscriptions_.push_back(follow_shown_width(w.library_panel, cx));
    step("library panel");
    // Made ahead of the edit view and the chain panel, which both take this controller. The
    // renderer is moved out of `parts` here and cannot be used again further down.
    w.waveforms = app.make<waveform::WaveformController>([&](waveform::WaveformController::Cx& wcx) {
        // Without a count of their own the workers follow the machine's cores.
        const std::optional<std::uint32_t> parallelism =
            parts.waveform_workers ? parts.waveform_workers : waveform::available_parallelism();
        return waveform::WaveformController::create(session, editor, std::move(parts.waveform_renderer),
                                                    parallelism, wcx);
    });
    step("waveforms");
    w.scope = app.make<ScopeView>(
        [&](ScopeView::Cx& scx) { return ScopeView::create(parts.monitor, transport, scx); });
    step("scope");
    w.edit_view = app.make<EditView>([&](EditView::Cx& ecx) {
        // The handle back to the workspace is weak because the workspace itself holds this view; a
        // strong one would make the two keep each other alive.
        return EditView::create(session, editor, transport, drag, help, w.waveforms, weak, ecx);
    });
    step("edit view");
    w.mix_view = app.make<MixView>([&](MixView::Cx& mcx) {
        return MixView::create(session, editor, transport, drag, help, parts.learn, weak, mcx);
    });
    step("mix view");
    w.session_view = app.make<SessionView>([&](SessionView::Cx& scx) {
        return SessionView::create(session, editor, transport, drag, help, weak, window.windows(), scx);
    });
    step("session view");
    // Has to run before the deliver view is made, since that view is given `export_job`.
    w.create_export(std::move(parts.offline_render), cx);
    w.deliver_view = app.make<DeliverView>([&](DeliverView::Cx& dcx) {
        return DeliverView::create(session, w.export_job, drag, help, parts.capabilities, window.windows(),
                                   dcx);
    });
    step("deliver view");
    w.chain_panel = app.make<ChainPanel>([&](ChainPanel::Cx& pcx) {
        return ChainPanel::create(session, editor, drag, help, w.waveforms, weak, pcx);
    });
    // The bottom slot follows the chain panel's height.
    w.subscriptions_.push_back(follow_shown_height(w.chain_panel, cx));
    step("chain panel");
    w.piano_roll = app.make<PianoRollPanel>([&](PianoRollPanel::Cx& pcx) {
        return PianoRollPanel::create(session, editor, transport, help, pcx);
    });
    // The bottom slot follows the piano roll's height.
    w.subscriptions_.push_back(follow_shown_height(w.piano_roll, cx));
    step("piano roll");
    w.automation_panel = app.make<AutomationPanel>([&](gui::Context<AutomationPanel>& acx) {
        return AutomationPanel::create(session, editor, transport, help, acx);
    });
    // The bottom slot follows the automation manager's height.
    w.subscriptions_.push_back(follow_shown_height(w.automation_panel, cx));
    step("automation panel");

    // 4: the edit view has the keyboard focus.
    window.focus(w.edit_view.read(app).focus_handle);
    step("focus edit view");

    // 5: the counter, showing the playhead.
    w.counter = app.insert(TimecodeInput{});
    w.counter_second = app.make<CounterSecond>(
        [&](CounterSecond::Cx& ccx) { return CounterSecond::create(session, editor, transport, ccx); });
    // Writes into `counter`, so the counter must already exist; until this call it has no playhead
    // reading to show.
    w.show_clock(cx);
    step("counter");

    // 6: the agent tool server, started; a failed start stays with the server for its panel.
    w.mcp = mcp_host::McpHost::create(app, session, transport);
    // The status bar's agent chip follows it.
    w.subscriptions_.push_back(
        cx.observe(w.mcp, [](Workspace&, const gui::Entity<mcp_host::McpHost>&, Cx& wcx) { wcx.notify(); }));
    step("agent server");

    // 7: the rest of the record.
    w.media_probe = std::move(parts.media_probe);
    w.event_import = std::move(parts.event_import);
    w.project_root = std::move(root);
    // A project opened from its folder holds what the folder holds.
    if (w.project_root) {
        // The mark is read after the wiring and the views are in place, so the document as it
        // stands now counts as saved. Without a folder `written_` stays empty and the status keeps
        // its default, Unsaved.
        w.written_ = session.read(app).document_mark();
        w.project_status = {ProjectStatus::Saved, {}};
    }
    // Read before the next line moves the report away; the notice opens only when there is at
    // least one finding.
    w.startup_notice_open = !parts.startup.findings.empty();
    w.startup = std::move(parts.startup);
    // Moved only now because the deliver view was given the capabilities from `parts` above.
    w.capabilities = std::move(parts.capabilities);
    w.stamps = std::move(parts.stamps);
    // The user's close and quit ask about unsaved edits first.
    window.set_close_guard([weak = cx.weak_entity()](gui::Window& closing, std::function<void(bool)> answer) {
        // The task keeps the window's id and looks it up again, because `closing` may no longer
        // exist when the task runs. The window list is captured by reference and so has to outlive
        // the task.
        gui::Windows& windows = closing.windows();
        // Asked from the window's own routes too: taken after that update ends.
        closing.app()
            .spawn([weak, &windows, id = closing.id(), answer = std::move(answer)](gui::App& ui) mutable {
                gui::Window* open = windows.get(id);
                // With the window already gone there is nothing left to close, and the task ends
                // without calling `answer`.
                if (open == nullptr) return;
                // `answer` is moved inside the callback, not before it. If the workspace is gone
                // the callback does not run, `answer` is still intact, and the close is let
                // through.
                if (!weak.update(ui, [&](Workspace& ws, Cx& wcx) {
                        ws.ask_before_closing(*open, std::move(answer), wcx);
                    }))
                    answer(true);
            })
            .detach();
    });
    step("record");

    // 8: the control surfaces follow the selected track.
    const auto focus_track = editor.read(app).selection.track();
    w.control_state.update(app, [&](control::ControlSurfaceState& c, control::ControlSurfaceState::Cx& ccx) {
        c.set_focus_track(focus_track, ccx);
    });
    step("focus track");
    return w;
}

std::string Workspace::clock_reading(gui::App& app) const {
    return editor.read(app).clock.format(Samples{transport.read(app).position()},
                                         session::basis_of(session.read(app)));
}

// The text and the mode are both taken from the editor before the counter is updated, so the
// counter never gets a reading in one mode labelled with another.
void Workspace::show_clock(Cx& cx) {
    gui::App& app = cx.app();
    const Clock mode = editor.read(app).clock;
    std::string text = clock_reading(app);
    counter.update(app, [&](TimecodeInput& c, gui::Context<TimecodeInput>& ccx) {
        c.set_display(std::move(text), mode, ccx);
    });
}

// Focus moves even when the view does not change: asking for Mix while Mix is shown skips the
// redraw but returns the keyboard to the mix view.
void Workspace::set_view(WorkspaceView next, gui::Window& window, Cx& cx) {
    if (next != view) {
        view = next;
        cx.notify();
    }
    gui::App& app = cx.app();
    switch (next) {
        case WorkspaceView::Edit: window.focus(edit_view.read(app).focus_handle); break;
        case WorkspaceView::Mix: window.focus(mix_view.read(app).focus_handle); break;
        case WorkspaceView::Session: window.focus(session_view.read(app).focus_handle); break;
    }
}

// Resetting a sheet's state discards whatever was entered in it. Code that opens a sheet must call
// this first and set its own state afterwards, or the new sheet would be cleared too.
void Workspace::close_modals(Cx& cx) {
    track_picker.reset();
    scene_rename.reset();
    track_rename.reset();
    new_project.reset();
    project_settings.reset();
    import_sheet.reset();
    channel_question.reset();
    share_open = false;
    mcp_panel_open = false;
    startup_notice_open = false;
    cx.notify();
}

namespace {

// Whether a bottom panel shows its body.
template <class P>
bool& shows_body(P& panel) {
    // Returned by reference, so the helpers below can set the flag as well as test it.
    return panel.expanded;
}
// The chain panel keeps its flag under another name. This overload wins over the template for it,
// and must be declared before the helpers that call it.
bool& shows_body(ChainPanel& panel) { return panel.open; }

// Shows `panel` expanded; it redraws only when it was folded.
template <class P>
void expand(const gui::Entity<P>& panel, gui::App& app) {
    panel.update(app, [](P& p, gui::Context<P>& pcx) {
        if (shows_body(p)) return;
        shows_body(p) = true;
        pcx.notify();
    });
}

template <class P>
void fold_or_unfold(const gui::Entity<P>& panel, gui::App& app) {
    panel.update(app, [](P& p, gui::Context<P>& pcx) {
        shows_body(p) = !shows_body(p);
        pcx.notify();
    });
}

}  // namespace

void Workspace::toggle_chain(Cx& cx) {
    gui::App& app = cx.app();
    // In Follow the slot shows the chain unless an event clip is selected. With Follow and such a
    // clip, the first toggle pins the slot to Chain and expands the panel; the second finds the
    // chain shown and folds it.
    const bool chain_shown =
        bottom_slot == BottomSlot::Chain ||
        (bottom_slot == BottomSlot::Follow && !editor.read(app).selected_event_clip(session.read(app)));
    if (chain_shown) {
        // No workspace notify is needed here: the slot is unchanged, and the height observer set
        // up in `create` redraws the workspace if the panel's height changes.
        fold_or_unfold(chain_panel, app);
        return;
    }
    bottom_slot = BottomSlot::Chain;
    expand(chain_panel, app);
    // The slot itself changed, and `expand` stays silent for a panel that was already open, so the
    // workspace has to ask for its own redraw.
    cx.notify();
}

// Follow has no part in this test, unlike the chain's. From PianoRoll, the first call switches the
// slot and expands the panel, the second folds it, and the slot stays on Automation.
void Workspace::toggle_automation_manager(Cx& cx) {
    gui::App& app = cx.app();
    if (bottom_slot == BottomSlot::Automation) {
        fold_or_unfold(automation_panel, app);
        return;
    }
    bottom_slot = BottomSlot::Automation;
    expand(automation_panel, app);
    cx.notify();
}

void Workspace::open_context_menu(std::vector<context_menu::MenuItem> rows, float x, float y, Cx& cx) {
    // The redraw callback holds `cx` by reference and is valid only during this call, so the
    // holder must not store it. The same holds for the menu methods below.
    context_menu.open_context_menu(std::move(rows), x, y, [&cx] { cx.notify(); });
}

void Workspace::dismiss_context_menu(Cx& cx) {
    context_menu.dismiss_context_menu([&cx] { cx.notify(); });
}

bool Workspace::close_context_submenu(Cx& cx) {
    return context_menu.close_context_submenu([&cx] { cx.notify(); });
}

void Workspace::hover_context_menu_item(const context_menu::RowPath& path, Cx& cx) {
    context_menu.hover_context_menu_item(path, [&cx] { cx.notify(); });
}

void Workspace::move_context_menu_focus(std::ptrdiff_t step, Cx& cx) {
    context_menu.move_context_menu_focus(step, [&cx] { cx.notify(); });
}

std::optional<gui::BoxedAction> Workspace::take_context_menu_action(Cx& cx) {
    // The action goes back to the caller, who has to dispatch it; nothing is run here, and the
    // result may be empty.
    return context_menu.take_context_menu_action([&cx] { cx.notify(); });
}

bool Workspace::open_focused_context_submenu(Cx& cx) {
    return context_menu.open_focused_context_submenu([&cx] { cx.notify(); });
}

void Workspace::focus_first_context_menu_item(Cx& cx) {
    context_menu.focus_first_context_menu_item([&cx] { cx.notify(); });
}

}  // namespace velmora::ui
