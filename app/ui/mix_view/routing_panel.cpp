// The routing panel over the mixer: the selected track's channels against the project output's,
// one cell per connection of the track's route, the route key and the adaptation line; and the
// badges and labels it and the strips print.
#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "app/shell/actions/track_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/mix_view/controls.hpp"
#include "app/ui/mix_view/mix_view.hpp"
#include "app/ui/mix_view/row_builders.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "model/editing/editor.hpp"
#include "model/help/help_subject.hpp"
#include "model/routing/channel_layout.hpp"
#include "model/routing/routing_graph.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

namespace mix_view {

// Two kinds carry a number from the layout's value: an ambisonic layout with value 3 prints
// "AMB-3", a discrete one with value 8 prints "D-8". The rest are fixed strings, and a custom
// layout has no name to print.
std::string layout_badge(const routing::ChannelLayout& layout) {
    using L = routing::ChannelLayout;
    switch (layout.kind()) {
        case L::Mono: return "M";
        case L::Stereo: return "LR";
        case L::LtRt: return "LtRt";
        case L::Surround51: return "5.1";
        case L::Surround71: return "7.1";
        case L::Surround714: return "7.1.4";
        case L::Ambisonic: return fmt::format("AMB-{}", layout.value());
        case L::Discrete: return fmt::format("D-{}", layout.value());
        case L::Custom: return "FORMAT ?";
    }
    // Reached when the kind matches no case above. The switch has no default, so a compiler with
    // switch warnings on can point out a newly added kind.
    return "FORMAT ?";
}

// Reads the kind alone, so two adaptations of the same kind print the same line. A kind outside
// the four cases falls through to "IDENTITY".
std::string adaptation_label(const routing::ChannelAdaptation& adaptation) {
    using A = routing::ChannelAdaptation;
    switch (adaptation.kind) {
        case A::Identity: return "IDENTITY";
        case A::Downmix: return "DOWNMIX";
        case A::Manual: return "MANUAL";
        case A::ManualNoAutomaticUpmix: return "MANUAL · NO AUTO UPMIX";
    }
    return "IDENTITY";
}

}  // namespace mix_view

namespace {

// Compact, default, large, huge.
constexpr std::array<float, 4> kRouteKeyHeights{16, 18, 21, 24};
// Left padding that puts the header cells to the right of the role label column, which the header
// row itself doesn't have. It is picked by the same scale steps as the key heights.
constexpr std::array<float, 4> kHeaderIndents{26, 29, 33, 38};

// Wrapping is off, so the text stays on one line however narrow the panel gets.
gui::Div dim_line(std::string text, const Theme& theme) {
    gui::Div line;
    line.style.flex_none();
    line.style.text.size = gui::FontSize::px(theme.text_size(1));
    line.style.text.color = theme.dim_text();
    line.style.text.wrap = false;
    line.child(gui::text(std::move(text)));
    return line;
}

// Shared by the column header and the matrix rows: the same gap between cells in both keeps the
// columns under their headings.
gui::Div cell_row(const Theme& theme) {
    gui::Div row;
    row.style.flex_none();
    row.style.align_items = gui::Align::Center;
    row.style.gap_x = theme.spacing(1);
    return row;
}

}  // namespace

// Builds the whole panel from the session and the selection at each call, and keeps nothing
// between calls. The route found for the selected track decides three things: which action the key
// dispatches, which cells are lit and what the last line says.
gui::Div MixView::render_routing_panel(Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const Session& s = session.read(app);

    gui::Div panel;
    panel.id = gui::ElementId("routing-matrix");
    panel.style.flex_none();
    panel.style.direction = gui::FlexDirection::Column;
    panel.style.gap_y = theme.spacing(1);
    panel.style.padding = gui::Edges<float>::all(theme.spacing(2));
    panel.style.background = theme.panel();
    panel.style.border_widths.bottom = 1;
    panel.style.border_color = theme.rule();

    const auto track = editor.read(app).selection.track();
    // Null both without a selection and for a track that has no audio side. The early return below
    // handles the two together, and `track` then tells which message to print.
    const routing::AudioTrack* audio = track ? s.audio_track(*track) : nullptr;
    if (!track || audio == nullptr) {
        panel.child(silk("ROUTING", theme));
        panel.child(dim_line(track ? "no audio on this track" : "no track selected", theme));
        return panel;
    }
    // From here on both the track and its audio side exist, so the code below dereferences them
    // without further checks.
    const TrackId id = *track;
    const routing::ChannelLayout& output = s.multichannel.project_output.layout;
    // Null when the track has no route to the project output. That is a normal state: the matrix
    // is still drawn, with all its cells dark.
    const routing::Connection* route = s.route_to_project_output(id);

    gui::Div header;
    header.style.flex_none();
    header.style.align_items = gui::Align::Center;
    header.style.justify = gui::Justify::SpaceBetween;
    // A stereo track into a 5.1 output reads "ROUTING · LR → 5.1".
    header.child(silk(fmt::format("ROUTING · {} → {}", mix_view::layout_badge(audio->layout),
                                  mix_view::layout_badge(output)),
                      theme));
    gui::Div key;
    key.id = gui::ElementId("route-create", id);
    key.style.flex_none();
    key.style.size.height = gui::px(by_scale(kRouteKeyHeights, theme));
    key.style.align_items = gui::Align::Center;
    key.style.padding = {0, theme.spacing(2), 0, theme.spacing(2)};
    mix_view::key_face(key, theme, 0);
    key.child(gui::text(route != nullptr ? "REMOVE MAP" : "MANUAL MAP"));
    // One key serves both directions: it clears an existing route or creates a missing one. Label
    // and action test the same pointer, so they agree within a render.
    if (route != nullptr) {
        actions::ClearTrackProjectOutputRoute clear;
        clear.track = id;
        dispatch_and_stop(key, gui::boxed(clear));
    } else {
        actions::RouteTrackToProjectOutput create;
        create.track = id;
        dispatch_and_stop(key, gui::boxed(create));
    }
    header.child(std::move(key));

    gui::Div columns = cell_row(theme);
    columns.style.padding.left = by_scale(kHeaderIndents, theme);
    // The position in this list is the destination channel number. The header cells and the matrix
    // columns both walk it, which keeps heading c above column c.
    const std::vector<routing::ChannelRole> out_roles = output.roles();
    for (gui::Div& cell : mix_view::routing_header_cells(out_roles, theme)) columns.child(std::move(cell));

    gui::Div body;
    body.style.flex_none();
    body.style.direction = gui::FlexDirection::Column;
    body.style.gap_y = theme.spacing(1);
    body.child(std::move(header));
    body.child(std::move(columns));
    const std::vector<routing::ChannelRole> in_roles = audio->layout.roles();
    // The position in the track's own role list is the source channel number, so row r stands for
    // source r.
    for (std::size_t r = 0; r < in_roles.size(); ++r) {
        gui::Div row = cell_row(theme);
        gui::Div label;
        label.style.flex_none();
        // A fixed width, whatever the label's length, so that the first cell starts at the same x
        // in each row.
        label.style.size.width = gui::px(26);
        label.style.text.family = std::string(theme.mono_font());
        label.style.text.size = gui::FontSize::px(theme.text_size(0));
        label.style.text.color = theme.ink_muted();
        label.child(gui::text(in_roles[r].label()));
        row.child(std::move(label));
        for (std::size_t c = 0; c < out_roles.size(); ++c) {
            // The matrix is a list of connected pairs, not a full grid, so each grid position
            // searches it. With the pairs 0-0 and 1-1, a stereo track into a stereo output lights
            // the diagonal and leaves 0-1 and 1-0 dark.
            const bool on = route != nullptr &&
                            std::ranges::any_of(route->matrix.cells, [&](const routing::MatrixCell& m) {
                                return m.source_channel == r && m.destination_channel == c;
                            });
            gui::Div cell;
            // Track, source and destination together make the id distinct within the panel: source
            // 0 to destination 1 on track 7 is "route-cell-7-0-1". Including the track keeps the
            // cells of two selected tracks apart.
            cell.id = gui::ElementId(fmt::format("route-cell-{}-{}-{}", id, r, c));
            cell.style.flex_none();
            // The same 20 px as the header cells in row_builders.cpp; the two widths have to
            // change together or the headings drift off their columns.
            cell.style.size = {gui::px(20), gui::px(20)};
            cell.style.align_items = gui::Align::Center;
            cell.style.justify = gui::Justify::Center;
            cell.style.radii = gui::Corners<float>::all(2);
            cell.style.border_widths = gui::Edges<float>::all(1);
            cell.style.border_color = theme.border();
            cell.style.background = on ? theme.on() : theme.well_fill();
            cell.style.hover = border_look(theme.text());
            cell.style.pressed = background_look(theme.pressed());
            cell.style.cursor = gui::Cursor::PointingHand;
            cell.style.text.size = gui::FontSize::px(theme.text_size(1));
            cell.style.text.color = on ? theme.text_on_colour() : theme.dim_text();
            cell.child(gui::text(on ? "×" : "·"));
            // Carries the channel pair but not whether the cell is lit, so lit and dark cells
            // dispatch the same action, also when there is no route yet.
            actions::ToggleProjectOutputMatrixCell toggle;
            toggle.track = id;
            toggle.source = static_cast<std::uint16_t>(r);
            toggle.output = static_cast<std::uint16_t>(c);
            dispatch_and_stop(cell, gui::boxed(toggle));
            row.child(std::move(cell));
        }
        body.child(std::move(row));
    }
    gui::Div adaptation = dim_line(route != nullptr ? mix_view::adaptation_label(route->adaptation)
                                                    : std::string(mix_view::kNoRouteText),
                                   theme);
    adaptation.id = gui::ElementId("route-adaptation", id);
    body.child(std::move(adaptation));
    // Help is attached to the body, inside the panel's padding. The early return above leaves
    // without it, as there is no routing to explain there.
    panel.child(help::helpable(std::move(body), help_mode,
                               help::HelpSubject::of_track(help::HelpSubject::RoutingMatrix, id), theme,
                               app));
    return panel;
}

}  // namespace velmora::ui
