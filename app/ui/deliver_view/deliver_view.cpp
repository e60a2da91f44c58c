/*
 * Draws the delivery view from the session, the export job and the drag state, and sends edits
 * back as dispatched actions. A change in any of those three asks for a redraw, and the render
 * reads them again instead of caching results. The one piece of state that needs care is the name
 * field: `named` records whose name it was filled with, the render refills it when the current
 * artifact changes, and a submit renames that same artifact. The refill therefore has to come
 * before the regions are built.
 */
#include "app/ui/deliver_view/deliver_view.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/deliver_view/delivery_widgets.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/workspace/deliveries.hpp"
#include "base/text.hpp"
#include "model/delivery/delivery_plan.hpp"
#include "model/delivery/export_job.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/delivery_host.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

namespace {

// Compact, default, large, huge.
constexpr std::array<float, 4> kSetColumnWidths{204, 232, 267, 306};

// Makes a handle from a one-element id path. The names given for the set, findings and history are
// also the element ids of those scrolling lists, so change both sides together.
gui::ScrollHandle deliver_scroll(const char* id) {
    return gui::ScrollHandle{gui::GlobalElementId{{gui::ElementId(id)}}};
}

}  // namespace

// Wires up the observers and the name field before the view value exists, which is why the
// callbacks receive the view as a parameter instead of capturing it.
DeliverView DeliverView::create(gui::Entity<Session> session, gui::Entity<delivery::Export> export_job,
                                gui::Entity<SessionDragState> drag_state, gui::Entity<help::HelpMode> help,
                                PlatformCapabilities capabilities, gui::Windows& windows, Cx& cx) {
    // Carries no data: it only requests a redraw, and the render picks up the new state itself.
    const auto redraw = [](DeliverView&, const auto&, Cx& vcx) { vcx.notify(); };
    cx.observe(session, redraw).detach();
    cx.observe(export_job, redraw).detach();
    cx.observe(drag_state, redraw).detach();
    auto field = cx.app().insert(TextField("artifact name"));
    // The callback holds `windows` by reference, so that object has to outlive the subscription.
    // The subscription is moved into the view and lasts as long as the view keeps it.
    gui::Subscription submit = cx.template subscribe<TextFieldEvent>(
        field, [&windows](DeliverView& v, const auto&, const TextFieldEvent& event, Cx& vcx) {
            v.submit_name(event.text, windows, vcx);
        });
    // The values follow the member order in the header, so a member added there needs its place
    // here. The two empty optionals are `selected` and `named`; with `named` empty, the first
    // render that finds an artifact fills the field.
    return DeliverView{std::move(session),
                       std::move(export_job),
                       std::move(drag_state),
                       std::move(help),
                       capabilities,
                       std::move(field),
                       std::nullopt,
                       std::nullopt,
                       gui::FocusHandle{},
                       deliver_scroll("deliver-set"),
                       deliver_scroll("deliver-sheet"),
                       deliver_scroll("deliver-findings"),
                       deliver_scroll("deliver-history"),
                       std::move(submit)};
}

// A selection that has left the set is passed over, not cleared. With A, B and C in the set and B
// picked, removing B makes A current, and if B returns it is current again. The result is empty
// only when the set is empty.
std::optional<ArtifactId> DeliverView::current_artifact(const Session& s) const {
    if (selected && s.delivery.artifact(*selected) != nullptr) return selected;
    if (!s.delivery.artifacts.empty()) return s.delivery.artifacts.front().id;
    return std::nullopt;
}

// Does nothing while the field belongs to no artifact. An empty name is dispatched like any other,
// and only then is the field restored.
void DeliverView::submit_name(std::string_view text, gui::Windows& windows, Cx& cx) {
    if (!named) return;
    const std::string name(text::trim(text));
    actions::RenameArtifact rename;
    // Uses `named` rather than the current artifact, so the text goes to the artifact it was
    // loaded for even if the set has changed since the last render.
    rename.artifact = *named;
    rename.name = actions::SharedText(name);
    (void)windows.dispatch_to_active(gui::boxed(std::move(rename)));
    if (!name.empty()) return;
    // An empty name is not taken: the field shows the name the artifact keeps.
    gui::App& app = cx.app();
    const delivery::ExportArtifact* artifact = session.read(app).delivery.artifact(*named);
    // The artifact may no longer be in the delivery, in which case the field is emptied.
    std::string stored = artifact != nullptr ? artifact->name : std::string();
    name_field.update(app,
                      [&](TextField& f, gui::Context<TextField>& fcx) { f.fill(std::move(stored), fcx); });
}

void DeliverView::follow_current(std::optional<ArtifactId> current, const Session& s, Cx& cx) {
    // Compares ids, not names. The render calls this each time, and without the early return every
    // redraw would overwrite what the user is typing.
    if (named == current) return;
    named = current;
    std::string name;
    // With no current artifact the field is filled with an empty string, and `named` is now empty
    // too, so a submit is ignored.
    if (current) {
        if (const delivery::ExportArtifact* artifact = s.delivery.artifact(*current)) name = artifact->name;
    }
    name_field.update(cx.app(),
                      [&](TextField& f, gui::Context<TextField>& fcx) { f.fill(std::move(name), fcx); });
}

// Not const, because it may update `named` and the name field before it builds any element.
gui::AnyElement DeliverView::render(gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const Session& s = session.read(app);
    const delivery::Export& job = export_job.read(app);

    // The order matters: the findings are computed from this plan and host, and the same plan then
    // supplies the file counts, the sheet and the export bar, so all regions agree within a frame.
    const delivery::DeliveryPlan plan = s.delivery_plan(s.delivery, delivery::DeliveryStamp::unstamped());
    const DeliveryHost host = delivery_host(job, capabilities);
    const std::vector<delivery::Finding> findings = s.preflight(s.delivery, plan, host);
    const std::optional<ArtifactId> current = current_artifact(s);
    // Has to run before the sheet is built, or the sheet could show the new artifact beside the
    // previous one's name.
    follow_current(current, s, cx);

    gui::Div root;
    root.id = gui::ElementId("deliver");
    root.style.size_full();
    root.style.direction = gui::FlexDirection::Column;
    root.style.background = theme.panel_fill();
    auto& on = gui::listeners(root);
    on.focus = focus;
    on.actions.add_key_context("DeliverView");
    // A left press that reaches the root focuses the view and goes no further up. The handler
    // captures a copy of the focus handle, so it does not refer back to the view.
    on.on_mouse_down(gui::MouseButton::Left,
                     [focus = focus](const gui::MouseDownEvent&, gui::EventContext& ec) {
                         ec.window().focus(focus);
                         ec.stop_propagation();
                     });

    gui::Div body;
    body.style.flex_1();
    // Allows the body to shrink below its content's height, which keeps the export bar visible
    // under it.
    body.style.min_size.height = gui::px(0);
    body.style.direction = gui::FlexDirection::Row;
    body.child(render_set_column(plan, current, theme, window, cx));
    body.child(render_sheet(plan.renders, current, theme, window, cx));
    body.child(deliver::checks_column(findings, s.deliveries, help, theme, app));
    root.child(std::move(body));

    // Stays empty when no settings store is registered; asking for the settings without that check
    // would rely on a global that may not exist.
    std::optional<std::filesystem::path> folder;
    if (app.has_global<settings::Store>()) folder = settings::current(app).deliver.destination;
    // The inputs are pointers to locals and to the job read above, so the bar must not keep them
    // beyond this call.
    root.child(deliver::export_bar({&folder, &job, &plan, &findings}, theme));
    return root;
}

// Lays out a header, the artifact list and a footer. The list takes the spare height even when it
// has no rows, so the footer stays at the bottom.
gui::Div DeliverView::render_set_column(const delivery::DeliveryPlan& plan, std::optional<ArtifactId> current,
                                        const Theme& theme, gui::Window& window, Cx& cx) const {
    gui::App& app = cx.app();
    const Session& s = session.read(app);
    const SessionDragState& drag = drag_state.read(app);

    gui::Div column;
    column.style.flex_none();
    column.style.size.width = gui::px(by_scale(kSetColumnWidths, theme));
    column.style.direction = gui::FlexDirection::Column;
    column.style.border_widths.right = 1;
    column.style.border_color = theme.rule();
    column.child(deliver::column_header("set", std::nullopt, theme));

    gui::Div list;
    list.style.flex_1();
    list.style.min_size.height = gui::px(0);
    list.style.direction = gui::FlexDirection::Column;
    if (!s.delivery.artifacts.empty()) {
        list.id = gui::ElementId("deliver-set");
        list.style.overflow_y = gui::Overflow::Scroll;
        std::size_t index = 0;
        for (const delivery::ExportArtifact& artifact : s.delivery.artifacts) {
            // Counts the planned renders that belong to this artifact. Renders for A, A and B give
            // A two files and B one, and an artifact without renders gets 0.
            const auto files = static_cast<std::size_t>(std::ranges::count_if(
                plan.renders, [&](const auto& r) { return r.artifact == artifact.id; }));
            // Read from the drag state on every render; the observer set up in `create` is what
            // keeps it up to date while a drag moves.
            const auto zone = drag.zone_state(drag::DropZone{drag::DropZone::Artifact{artifact.id}});
            // The row marked is the current artifact, so the first row is marked when nothing
            // valid has been picked.
            list.child(deliver::artifact_row(artifact, index, files, current == artifact.id, drag_state, zone,
                                             theme, window));
            ++index;
        }
    }
    column.child(std::move(list));

    // Kept outside the scrolling list, so the add key stays in reach however long the set grows.
    gui::Div footer;
    footer.style.flex_none();
    footer.style.direction = gui::FlexDirection::Row;
    footer.style.align_items = gui::Align::Center;
    footer.style.gap_x = theme.spacing(2);
    footer.style.padding = gui::Edges<float>::all(theme.spacing(2));
    footer.style.border_widths.top = 1;
    footer.style.border_color = theme.rule();
    gui::Div add = key(gui::ElementId("add-artifact"), theme);
    add.child(gui::text("+"));
    // The key changes no list here; a new row appears once the session changes and its observer
    // requests a redraw.
    dispatch_and_stop(add, actions::AddArtifact::boxed());
    footer.child(std::move(add));
    footer.child(silk("add artifact", theme));
    column.child(help::helpable(std::move(footer), help,
                                help::HelpSubject::of(help::HelpSubject::DeliverySet), theme, app));
    return column;
}

}  // namespace velmora::ui
