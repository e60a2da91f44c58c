// The track picker: the three templates a new track is made from, over a dimmed window.
#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/shell/actions/track_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "app/ui/workspace/overlay_layer.hpp"
#include "app/ui/workspace/sheet_frame.hpp"

namespace velmora::ui {

namespace {

// Plain pointers, so the texts have to outlive the table; the string literals in kRows do. The
// position of an entry in that table is its meaning for the action, so reordering the rows changes
// which template an index stands for.
struct PickerRow {
    const char* name;
    const char* description;
};

// In the order of the rows; AddTrackFrom carries the row's index.
constexpr std::array<PickerRow, 3> kRows = {{
    {"audio", "takes audio in, and holds recorded or imported clips."},
    {"instrument", "holds events, and sounds them — swap in a sampler to play a file instead."},
    {"aux", "a bus: it takes sends rather than an input."},
}};

// The same index picks the text, makes the element id distinct and goes out with the action. The
// owner is taken by value because it is moved into the click listener, which outlives this call.
gui::Div picker_row(std::size_t index, bool highlighted, gui::WeakEntity<Workspace> owner,
                    const Theme& theme) {
    gui::Div row = choice_row_frame(gui::ElementId("track-picker-row", index), highlighted, theme);
    row.child(gui::text(fmt::format("{} track", kRows[index].name)));
    gui::Div description;
    description.style.text.family = std::string(theme.mono_font());
    description.style.text.size = gui::FontSize::px(theme.text_size(2));
    description.style.text.color = theme.entry(21);
    description.child(gui::text(kRows[index].description));
    row.child(std::move(description));
    gui::listeners(row).on_click(
        [owner = std::move(owner), index](const gui::ClickEvent&, gui::EventContext& ec) {
            // The picker is closed before the action goes out, so whatever handles the action
            // finds it already closed. The index was captured when the row was made and doesn't
            // depend on the highlight, which the reset has just cleared.
            ec.stop_propagation();
            (void)owner.update(ec.app(), [](Workspace& w, Workspace::Cx& cx) {
                w.track_picker.reset();
                cx.notify();
            });
            actions::AddTrackFrom add;
            add.index = index;
            ec.dispatch_action(gui::boxed(add));
        });
    return row;
}

}  // namespace

// The optional track_picker is both the open flag and the highlighted row: empty means closed, 0
// highlights audio and 2 highlights aux. A value beyond the last row would still open the picker,
// with no row highlighted.
Overlay render_track_picker(const Workspace& w, gui::Window&, Workspace::Cx& cx, const Theme& theme) {
    if (!w.track_picker) return std::nullopt;
    gui::Div panel;
    panel.id = gui::ElementId("track-picker");
    gui::Style& s = panel.style;
    s.direction = gui::FlexDirection::Column;
    s.size.width = gui::px(360);
    s.flex_none();
    s.padding = gui::Edges<float>::all(theme.spacing(4));
    s.gap_y = theme.spacing(2);
    s.radii = gui::Corners<float>::all(8);
    s.border_widths = gui::Edges<float>::all(1);
    s.border_color = theme.border();
    s.background = theme.entry(13);
    s.block_mouse = true;
    panel.child(silk("add track", theme));
    gui::Div rule;
    rule.style.size.height = gui::px(1);
    rule.style.background = theme.rule();
    panel.child(std::move(rule));
    for (std::size_t i = 0; i < kRows.size(); ++i)
        panel.child(picker_row(i, i == *w.track_picker, cx.weak_entity(), theme));
    // The backdrop's closer resets the same optional as a click on a row, but sends no action, so
    // leaving this way adds no track.
    return modal_backdrop("track-picker-backdrop", std::move(panel), theme, cx.weak_entity(),
                          [](Workspace& ws) { ws.track_picker.reset(); });
}

}  // namespace velmora::ui
