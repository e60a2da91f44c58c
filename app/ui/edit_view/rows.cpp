#include "app/ui/edit_view/rows.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/edit_view/edit_view.hpp"
#include "app/ui/edit_view/tracks.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "gui/core/window.hpp"
#include "model/editing/editor.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"
#include "model/session/session_views.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

gui::Length px(float v) { return gui::Length::px(v); }

// An element of the row's height that neither grows nor shrinks: a lane with nothing to show.
gui::AnyElement empty_row(float height) {
    gui::Div row;
    row.style.flex_none();
    row.style.size = {gui::Length::full(), px(height)};
    return row;
}

gui::AnyElement lane_row(const EditView& view, const editor::Row& row, const ShownCurve& curve,
                         const TrackRowContext& context, const Theme& theme, const Session& session) {
    const std::uint64_t key = row.lane.key();
    gui::Div lane;
    lane.id = gui::ElementId("lane-row", key);
    lane.style.flex_none();
    lane.style.size = {gui::Length::full(), px(row.height)};
    lane.style.direction = gui::FlexDirection::Row;

    gui::Div header;
    header.style.flex_none();
    header.style.size = {px(view.header_width), gui::Length::full()};
    header.style.direction = gui::FlexDirection::Row;
    header.style.align_items = gui::Align::Center;
    header.style.gap_x = theme.spacing(2);
    header.style.padding.left = theme.spacing(3);
    header.style.padding.right = theme.spacing(3);
    header.style.border_widths.right = 1;
    header.style.border_widths.bottom = 1;
    header.style.border_color = theme.rule();
    header.style.background = theme.panel();

    gui::Div close;
    close.id = gui::ElementId("lane-close", key);
    close.style.cursor = gui::Cursor::PointingHand;
    close.child(silk("×", theme));
    actions::ToggleAutomationLane hide;
    hide.binding = row.lane;
    dispatch_and_stop(close, gui::boxed(hide));
    header.child(std::move(close));

    gui::Div param = state_key(gui::ElementId("lane-param", key), "", KeyState::Available, theme, 82);
    param.child(silk(row.lane.label(SessionParamsView(session)), theme));
    param.child(silk("▾", theme));
    header.child(std::move(param));

    gui::Div readout;
    readout.style.flex_1();
    readout.style.direction = gui::FlexDirection::Row;
    readout.style.justify = gui::Justify::End;
    if (!curve.label.empty()) {
        readout.style.text.family = std::string(theme.mono_font());
        readout.style.text.size = gui::FontSize::px(theme.text_size(0));
        readout.child(gui::text(curve.label));
    }
    header.child(std::move(readout));
    lane.child(std::move(header));

    gui::Div surface;
    surface.id = gui::ElementId("lane-surface", key);
    surface.style.flex_1();
    surface.style.overflow_x = gui::Overflow::Hidden;
    surface.style.overflow_y = gui::Overflow::Hidden;
    surface.style.background = theme.canvas();
    add_edges(surface, edge_recessed(theme));
    if (context.grid) {
        const Track* t = session.track(row.track);
        add_grid_lines(surface, *context.grid, context.viewport,
                       static_cast<std::uint32_t>((t != nullptr ? t->color_ix : 0) % 8), theme);
    }
    surface.child(lane_probe(view.lane_probe, row.lane));
    lane.child(std::move(surface));

    gui::Div resize;
    resize.id = gui::ElementId("lane-resize", key);
    resize.style.position = gui::Position::Absolute;
    resize.style.inset.left = px(0);
    resize.style.inset.right = px(0);
    resize.style.inset.bottom = px(-2);
    resize.style.size.height = px(5);
    resize.style.cursor = gui::Cursor::ResizeUpDown;
    resize.style.hover = background_look(theme.target());
    lane.child(std::move(resize));
    return lane;
}

}  // namespace

gui::Div folder_foot(TrackId folder, std::uint64_t depth, const Theme& theme) {
    gui::Div foot;
    foot.id = gui::ElementId("folder-foot", folder);
    foot.style.size_full();
    foot.style.padding.left = 10.0f * static_cast<float>(depth);
    foot.style.direction = gui::FlexDirection::Row;
    foot.style.align_items = gui::Align::Center;
    foot.style.gap_x = theme.spacing(2);
    foot.style.cursor = gui::Cursor::PointingHand;
    gui::Rgba hover = theme.raised_hover();
    hover.a *= 0.1f;
    foot.style.hover = background_look(hover);
    actions::ToggleFolderCollapse toggle;
    toggle.track = folder;
    dispatch_and_stop(foot, gui::boxed(toggle));

    gui::Div mark;
    mark.style.text.size = gui::FontSize::px(theme.text_size(0));
    mark.style.text.color = theme.ink_muted();
    mark.child(gui::text("˅"));
    foot.child(std::move(mark));

    gui::Div line;
    line.style.flex_1();
    line.style.size.height = px(1);
    line.style.background = theme.ink_faint();
    foot.child(std::move(line));
    return foot;
}

std::vector<StackRow> EditView::build_rows(gui::Window& window, Cx& cx, float top, float bottom) {
    const Session& s = session.read(cx.app());
    const editing::Editor& e = editor.read(cx.app());
    const editor::RowLayout layout = e.rows(s);
    const editor::VisibleRows visible = layout.visible(top, bottom);

    std::vector<TrackId> tracks;
    for (const editor::Row& row : visible.rows) {
        if (row.kind == editor::Row::Header) tracks.push_back(row.track);
    }
    sync_header_readings(tracks, cx);

    const Theme theme = theme::current(cx.app());
    const Samples playhead{transport.read(cx.app()).position()};
    const float width = std::max(timeline_probe->b, 1.0f);
    const TrackRowContext context{s.any_solo(), e.viewport, e.viewport.grid(session::basis_of(s), width),
                                  snap_frame(cx.app())};
    std::vector<StackRow> out;
    for (const editor::Row& row : visible.rows) {
        switch (row.kind) {
            case editor::Row::Header: {
                const Track* t = s.track(row.track);
                if (t == nullptr) break;
                out.push_back(
                    {row.top, row.height,
                     render_track_row(
                         *this, *t, visible.first + static_cast<std::size_t>(&row - visible.rows.data()),
                         row.depth, e.lanes.track_height(row.track), context, theme, window, cx)});
                break;
            }
            case editor::Row::Lane: {
                const auto curve = s.shown_curve(
                    row.lane, CurveWindow{e.viewport.start, Samples{e.viewport.span}}, playhead, width);
                out.push_back(
                    {row.top, row.height,
                     curve ? lane_row(*this, row, *curve, context, theme, s) : empty_row(row.height)});
                break;
            }
            case editor::Row::FolderEnd:
                out.push_back({row.top, row.height, folder_foot(row.track, row.depth, theme)});
                break;
        }
    }
    return out;
}

}  // namespace velmora::ui
