/*
 * Draws the selected track's device chain as a row of regions and routes the pointer to the
 * gesture, menus and actions that change it. A render goes from the header and root through
 * render_spine to render_region, which has a card drawn for each device in its range. The models
 * are read afresh at each render, and their notifications ask for the next one. A parameter
 * gesture begun in a control is followed by the root's move and release listeners, through
 * param_drag. During a drag of devices, one insertion position is worked out for the whole spine
 * and handed to the regions, so they agree on where the marker goes.
 */
#include "app/ui/chain_panel/chain_panel.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/chain_panel/chain_rows.hpp"
#include "app/ui/context_menu/device_menu.hpp"
#include "app/ui/context_menu/workspace_bridge.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "gui/core/window.hpp"
#include "model/editing/editor.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {
namespace {

using devices::ChainRegion;
using help::HelpSubject;

// Signal order, left to right. render_spine draws the regions in this order, so changing it moves
// them on screen.
constexpr std::array<ChainRegion, 3> kRegions{ChainRegion::EventProcessors, ChainRegion::Instrument,
                                              ChainRegion::AudioEffects};

// There is no default case, so a compiler that checks enum switches can point here when
// ChainRegion gains a value.
std::string_view region_title(ChainRegion kind) {
    switch (kind) {
        case ChainRegion::EventProcessors: return "events";
        case ChainRegion::Instrument: return "instrument";
        case ChainRegion::AudioEffects: return "audio";
    }
    return "";
}

// Names a single device, where region_title names the region: the add key of the audio region
// reads "+ audio effect".
std::string_view device_kind(ChainRegion kind) {
    switch (kind) {
        case ChainRegion::EventProcessors: return "event processor";
        case ChainRegion::Instrument: return "instrument";
        case ChainRegion::AudioEffects: return "audio effect";
    }
    return "";
}

gui::Div line(std::string text, gui::Rgba colour, const Theme& theme) {
    gui::Div d;
    d.style.text.size = gui::FontSize::px(theme.text_size(1));
    d.style.text.color = colour;
    d.child(gui::text(std::move(text)));
    return d;
}

// The selected track, when the session still holds it.
const Track* selected_track(const ChainPanel& p, const gui::App& app) {
    const auto id = p.editor.read(app).selection.track();
    if (!id) return nullptr;
    return p.session.read(app).track(*id);
}

// The chain position the drag in progress would insert at on the track: the first insertion
// zone, in chain order, whose hover is an accepted landing.
std::optional<std::size_t> hover_index(const SessionDragState& drags, const Track& track) {
    if (!drags.current()) return std::nullopt;
    // The bound is inclusive because a chain of n devices has n + 1 insertion positions: with
    // three devices the zones 0, 1, 2 and 3 are asked, and with none just zone 0.
    for (std::size_t i = 0; i <= track.chain.spine.size(); ++i) {
        const auto state = drags.zone_state(drag::DropZone{drag::DropZone::Chain{track.id, i}});
        if (state.kind != ui_kit::ZoneKind::Accepted) continue;
        // A gap landing brings its own index, which takes precedence over the index of the zone
        // under the pointer. Other accepted landings insert at the zone's own position.
        return state.landing.kind == ui_kit::Landing::Gap ? state.landing.index : i;
    }
    return std::nullopt;
}

gui::Div marker(const Theme& theme) {
    gui::Div bar;
    bar.id = gui::ElementId("chain-marker");
    bar.style.size.width = gui::px(2);
    // Overrides the row's start alignment, so the bar runs the full height of the row instead of
    // collapsing for lack of content.
    bar.style.align_self = gui::Align::Stretch;
    bar.style.flex_none();
    bar.style.background = theme.highlight();
    return bar;
}

gui::Div spine_end(std::string_view label, std::string text, const Theme& theme) {
    gui::Div end;
    end.style.direction = gui::FlexDirection::Column;
    end.style.flex_none();
    end.style.gap_y = 2;
    end.style.padding = {4, 6, 4, 6};
    end.child(silk(label, theme));
    end.child(line(std::move(text), theme.secondary_text(), theme));
    return end;
}

}  // namespace

ChainPanel ChainPanel::create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                              gui::Entity<SessionDragState> drag_state, gui::Entity<help::HelpMode> help_mode,
                              gui::Entity<waveform::WaveformController> waveforms,
                              gui::WeakEntity<Workspace> workspace, Cx& cx) {
    // One generic callback serves all five models, since none of the notifications needs more than
    // a redraw. The workspace is not observed; it is held weakly and used to open menus.
    const auto redraw = [](ChainPanel&, const auto&, Cx& pcx) { pcx.notify(); };
    cx.observe(session, redraw).detach();
    cx.observe(editor, redraw).detach();
    cx.observe(drag_state, redraw).detach();
    cx.observe(help_mode, redraw).detach();
    cx.observe(waveforms, redraw).detach();
    // Aggregate initialisation: the order must follow the fields of ChainPanel. The last braces
    // are the focus handle, and open, height and param_drag keep their defaults.
    ChainPanel p{std::move(session),
                 std::move(editor),
                 std::move(drag_state),
                 std::move(help_mode),
                 std::move(waveforms),
                 std::move(workspace),
                 {}};
    return p;
}

void ChainPanel::open_menu(std::vector<context_menu::MenuItem> items, float x, float y, gui::App& app) const {
    context_menu::open_on_workspace(workspace, std::move(items), gui::Point{x, y}, app);
}

// Takes the track's id and looks the track up itself, so a track that is gone leaves a region with
// just its title. The marker shows when hover is set and the position falls in this region's
// range, its end included.
gui::AnyElement ChainPanel::render_region(TrackId track_id, ChainRegion kind, bool hover,
                                          std::optional<std::size_t> at, gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const auto k = static_cast<std::uint64_t>(kind);
    gui::Div region;
    region.id = gui::ElementId("chain-region", k);
    region.style.direction = gui::FlexDirection::Column;
    region.style.flex_none();
    region.style.gap_y = 4;
    region.style.padding = {4, 6, 4, 6};
    region.child(silk(region_title(kind), theme));
    const Track* track = session.read(app).track(track_id);
    if (track == nullptr) return region;
    const devices::Chain& chain = track->chain;
    const devices::Domain source = track->input_domain;
    // Half open: a region with range 1..3 holds the devices at 1 and 2, and a device added at its
    // end goes to position 3.
    const devices::SpineRange range = chain.segment(kind, source);

    gui::Div body;
    body.id = gui::ElementId("chain-region-body", k);
    body.style.direction = gui::FlexDirection::Row;
    body.style.align_items = gui::Align::Start;
    body.style.gap_x = 6;
    if (auto note = chain.segment_note(kind, source))
        body.child(line(std::move(*note), theme.muted_text(), theme));
    // The second bound keeps the index inside the spine even if the range reaches past it.
    for (std::size_t i = range.start; i < range.end && i < chain.spine.size(); ++i) {
        // An empty position compares unequal to any index, so without a landing no marker is
        // drawn.
        if (hover && at == i) body.child(marker(theme));
        body.child(render_device(track_id, chain, i, chain.spine[i], window, cx));
    }
    // The loop marks the places before the cards; the place after the last one is marked here. For
    // range 1..3 and position 3 the bar stands between the last card and the add key.
    if (hover && at == range.end) body.child(marker(theme));
    if (chain.takes(kind, source)) {
        // The id packs region and track into one number: region 2 of track 5 gives 22. It stays
        // unique while the region values are below 4; a value of 4 would collide with region 0 of
        // the next track.
        gui::Div add = key(gui::ElementId("chain-add", k + 4 * track_id), theme);
        add.child(gui::text(fmt::format("+ {}", device_kind(kind))));
        // The insertion position is fixed at the render, while the menu's items are read from the
        // session at the click.
        const std::size_t end = range.end;
        gui::listeners(add).on_click(
            [view = cx.weak_entity(), track_id, end](const gui::ClickEvent& e, gui::EventContext& ec) {
                ec.stop_propagation();
                (void)view.update(ec.app(), [&](ChainPanel& p, Cx& pcx) {
                    p.open_menu(context_menu::chain_slot_menu_items(p.session.read(pcx.app()), track_id, end),
                                e.position.x, e.position.y, pcx.app());
                });
            });
        // The add key doubles as the drop zone for the region's end. The zone is identified by
        // track and position, the same pair hover_index asks about, so the two must be built
        // alike.
        add = drag::drop_zone(std::move(add), drag_state,
                              drag::DropZone{drag::DropZone::Chain{track_id, end}}, true);
        body.child(help::helpable(std::move(add), help_mode,
                                  HelpSubject::of_track(HelpSubject::AddDevice, track_id), theme, app));
    }
    region.child(std::move(body));
    return region;
}

gui::AnyElement ChainPanel::render(gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const Track* track = selected_track(*this, app);

    gui::Div root;
    root.id = gui::ElementId("chain-panel");
    root.style.direction = gui::FlexDirection::Column;
    root.style.background = theme.panel();
    root.style.border_widths.top = 1;
    root.style.border_color = theme.rule();
    root.style.size.width = gui::Length::full();
    root.style.size.height = gui::px(shown_height());
    root.style.flex_none();
    root.style.overflow_y = gui::Overflow::Hidden;
    auto& on = gui::listeners(root);
    on.focus = focus;
    const gui::WeakEntity<ChainPanel> view = cx.weak_entity();
    // Listening on the root lets a gesture go on after the pointer has left the control where it
    // began.
    on.on_mouse_move([view](const gui::MouseMoveEvent& e, gui::EventContext& ec) {
        (void)view.update(ec.app(), [&](ChainPanel& p, Cx& pcx) {
            if (p.param_drag) p.move_param_drag(e.position.y, ec.window(), pcx);
        });
    });
    // Runs whether or not a gesture is in progress, unlike the move listener, so end_param_drag
    // has to cope with an empty param_drag.
    const auto release = [view](const gui::MouseUpEvent&, gui::EventContext& ec) {
        (void)view.update(ec.app(), [&](ChainPanel& p, Cx& pcx) { p.end_param_drag(ec.window(), pcx); });
    };
    on.on_mouse_up(gui::MouseButton::Left, release);
    // The same release outside the panel, without which a gesture dragged off the panel would stay
    // in progress after the button is up.
    on.mouse_up_out.push_back({gui::Phase::Bubble, gui::MouseButton::Left, release});

    // Header.
    PanelHeader header{.id = gui::ElementId("chain-header"), .title = "DEVICE CHAIN"};
    if (track != nullptr) {
        header.subject(track->name);
        // Folds the track's colour index into eight colours: index 10 takes colour 2.
        header.accent = theme.track(static_cast<std::uint32_t>(track->color_ix % 8));
        header.note(track->kind_detail());
    } else {
        header.note("no track selected");
    }
    if (track != nullptr) {
        // A track that gives a reason for being silent gets it as a warning in the header, and a
        // click on it opens the instrument menu for that track.
        if (const auto reason = track->silent_reason()) {
            gui::Div banner;
            banner.id = gui::ElementId("chain-silent");
            banner.style.padding = {1, 6, 1, 6};
            banner.style.text.size = gui::FontSize::px(theme.text_size(1));
            banner.style.text.color = theme.warning();
            banner.style.cursor = gui::Cursor::PointingHand;
            banner.child(gui::text(std::string(*reason)));
            gui::listeners(banner).on_click(
                [view, id = track->id](const gui::ClickEvent& e, gui::EventContext& ec) {
                    // The header around the banner toggles the panel on a click, so without this
                    // the menu's click would also collapse it.
                    ec.stop_propagation();
                    (void)view.update(ec.app(), [&](ChainPanel& p, Cx& pcx) {
                        p.open_menu(context_menu::instrument_menu_items(p.session.read(pcx.app()), id),
                                    e.position.x, e.position.y, pcx.app());
                    });
                });
            gui::Div holder;
            holder.style.direction = gui::FlexDirection::Row;
            holder.child(std::move(banner));
            header.control(std::move(holder));
        }
    }
    // Whether an event clip is selected, which the pane tabs need for drawing.
    const bool notes = editor.read(app).selected_event_clip(session.read(app)).has_value();
    header.control(help::helpable(pane_tabs(Pane::Chain, notes, theme), help_mode,
                                  HelpSubject::of(HelpSubject::ThisPanel), theme, app));
    gui::Div collapse = panel_key(gui::ElementId("chain-collapse"), open ? "▾" : "▴", theme);
    // Stopped, or the header's own click would toggle the panel back.
    dispatch_and_stop(collapse, actions::ToggleChain::boxed());
    header.control(std::move(collapse));
    gui::Div head = std::move(header).render(theme);
    // The whole header is a toggle; controls on it that have a click of their own must stop it.
    gui::listeners(head).on_click([](const gui::ClickEvent&, gui::EventContext& ec) {
        ec.dispatch_action(actions::ToggleChain::boxed());
    });
    root.child(
        help::helpable(std::move(head), help_mode, HelpSubject::of(HelpSubject::DeviceChain), theme, app));

    if (open) {
        if (track == nullptr) {
            gui::Div empty;
            empty.id = gui::ElementId("chain-empty");
            empty.style.padding = {8, 10, 8, 10};
            empty.child(line("no track selected", theme.muted_text(), theme));
            root.child(std::move(empty));
        } else {
            root.child(render_spine(*track, window, cx));
        }
    }

    // Added while collapsed too, so that dragging the handle can open the panel again through
    // resize.
    root.child(resize_handle(gui::ElementId("chain"), ResizeEdge::Top, theme, cx,
                             [](ChainPanel& p, float change, Cx& pcx) { p.resize(change, pcx); }));
    return root;
}

gui::Div ChainPanel::render_spine(const Track& track, gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const devices::Chain& chain = track.chain;
    const devices::Domain source = track.input_domain;

    gui::Div spine;
    spine.id = gui::ElementId("chain-spine");
    spine.style.direction = gui::FlexDirection::Row;
    spine.style.align_items = gui::Align::Start;
    spine.style.flex_1();
    // Lets the spine shrink below the height of its cards when the panel is low; a flex item
    // otherwise keeps at least its content's height.
    spine.style.min_size.height = gui::px(0);
    spine.style.overflow_x = gui::Overflow::Scroll;
    spine.style.padding = {4, 6, 4, 6};
    spine.child(spine_end("in", std::string(devices::word(source)), theme));

    std::vector<ChainRegion> kinds;
    std::vector<devices::SpineRange> ranges;
    for (const ChainRegion kind : kRegions) {
        // Regions that are not drawn are left out of both lists. The two are filled together, so
        // one index names the same region in kinds, in ranges and in the result of marked_region.
        if (!chain.draws(kind, source)) continue;
        kinds.push_back(kind);
        ranges.push_back(chain.segment(kind, source));
    }
    const auto at = hover_index(drag_state.read(app), track);
    // Neighbouring regions can share a position: 2 is both the end of 0..2 and the start of 2..3.
    // One region is picked here, so the marker is not drawn twice.
    const auto marked = marked_region(ranges, at);
    // The track is looked up again by each region: copy what the loop needs first.
    const TrackId id = track.id;
    const std::string out = fmt::format("{} → {}", devices::word(track.output_domain()),
                                        session.read(app).output_label(track.output));
    for (std::size_t i = 0; i < kinds.size(); ++i)
        spine.child(render_region(id, kinds[i], marked == i, at, window, cx));
    spine.child(spine_end("out", out, theme));
    return spine;
}

// Works from the stored height even while collapsed, not from the header's height on screen. From
// 286, a change of 200 is held at 420; collapsed with 286 stored, a change of 10 opens the panel
// at 296.
void ChainPanel::resize(float change, Cx& cx) {
    const float next = std::clamp(height + change, chain_panel::kMinHeight, chain_panel::kMaxHeight);
    // An unchanged height skips the redraw only when the panel is already open. Collapsed with 420
    // stored, an upward drag leaves the height as it is but still has to open the panel.
    if (next == height && open) return;
    height = next;
    open = true;
    cx.notify();
}

}  // namespace velmora::ui
