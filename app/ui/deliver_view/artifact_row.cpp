// One row of the delivery set: its on key, its name over its summary, and its file count;
// selectable, draggable and a drop zone of the set's reorder.
#include <array>
#include <string>
#include <utility>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/deliver_view/deliver_view.hpp"
#include "app/ui/deliver_view/delivery_widgets.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "model/delivery/export_artifact.hpp"

namespace velmora::ui::deliver {

namespace {

// Compact, default, large, huge.
constexpr std::array<float, 4> kFileChipHeights{12, 14, 16, 18};
constexpr float kArtifactOnKeyWidth = 30;

// A single line that gives way when space is short. The zero minimum width lets it shrink below
// its text, and hidden overflow with wrapping off leaves the truncation to cut the end.
gui::Div artifact_row_line(std::string text, std::size_t step, gui::Rgba colour, bool mono,
                           const Theme& theme) {
    gui::Div line;
    line.style.min_size.width = gui::px(0);
    line.style.overflow_x = gui::Overflow::Hidden;
    if (mono) line.style.text.family = std::string(theme.mono_font());
    line.style.text.size = gui::FontSize::px(theme.text_size(step));
    line.style.text.color = colour;
    line.style.text.wrap = false;
    line.style.text.truncate = gui::Truncate::End;
    line.child(gui::text(std::move(text)));
    return line;
}

}  // namespace

gui::Div artifact_row(const delivery::ExportArtifact& artifact, std::size_t index, std::size_t file_count,
                      bool selected, const gui::Entity<SessionDragState>& drag,
                      const ui_kit::ZoneState<drag::SessionDrag>& zone, const Theme& theme,
                      gui::Window& window) {
    gui::Div row;
    // The row's id comes from the artifact, not from its index, so it stays with the artifact when
    // the set is reordered.
    row.id = gui::ElementId("artifact", artifact.id);
    row.style.flex_none();
    // Relative positioning makes the row the reference box for children placed absolutely in it.
    row.style.position = gui::Position::Relative;
    row.style.direction = gui::FlexDirection::Row;
    row.style.align_items = gui::Align::Center;
    row.style.gap_x = theme.spacing(2);
    row.style.padding = gui::Edges<float>::all(theme.spacing(2));
    row.style.border_widths.bottom = 1;
    row.style.border_color = theme.shaded_fill();
    row.style.cursor = gui::Cursor::PointingHand;
    // The selected row gets no hover or pressed look, so its fill stays the same under the
    // pointer.
    if (selected) {
        row.style.background = theme.shaded_fill();
    } else {
        row.style.background = theme.panel_fill();
        row.style.hover = background_look(theme.light_fill());
        row.style.pressed = background_look(theme.shaded_fill());
    }

    // An enabled artifact lights the key; a disabled one leaves it available, so it can be pressed
    // to turn the artifact on.
    const KeyState on_state =
        artifact.enabled ? KeyState::lit(theme.on(), theme.text_on_colour()) : KeyState{KeyState::Available};
    gui::Div on =
        state_key(gui::ElementId("artifact-row-on", index), "on", on_state, theme, kArtifactOnKeyWidth);
    // The key sends a step on the `Enabled` well of this artifact, not a target value. It needs
    // its own action because it sits inside a row that selects when pressed.
    actions::StepArtifact step;
    step.artifact = artifact.id;
    step.well = delivery::SheetKey::Enabled;
    dispatch_and_stop(on, gui::boxed(step));
    row.child(std::move(on));

    gui::Div words;
    words.style.flex_1();
    // The words take the width left by the key and the chip; with a zero minimum, a long name is
    // cut before it can push the chip out.
    words.style.min_size.width = gui::px(0);
    words.style.direction = gui::FlexDirection::Column;
    words.child(artifact_row_line(artifact.name, 2, artifact.enabled ? theme.text() : theme.muted_text(),
                                  false, theme));
    words.child(artifact_row_line(artifact.summary(), 0, theme.muted_text(), true, theme));
    row.child(std::move(words));

    gui::Div chip;
    chip.style.flex_none();
    chip.style.size.height = gui::px(by_scale(kFileChipHeights, theme));
    chip.style.padding.left = theme.spacing(1);
    chip.style.padding.right = theme.spacing(1);
    chip.style.radii = gui::Corners<float>::all(2);
    chip.style.align_items = gui::Align::Center;
    // The chip takes the fill the row is not using, so it stands out on both a selected and an
    // unselected row.
    chip.style.background = selected ? theme.panel_fill() : theme.shaded_fill();
    chip.style.text.family = std::string(theme.mono_font());
    chip.style.text.size = gui::FontSize::px(theme.text_size(0));
    chip.style.text.color = theme.secondary_text();
    chip.style.text.wrap = false;
    chip.child(gui::text(file_count_text(file_count)));
    row.child(std::move(chip));

    actions::SelectArtifact select;
    select.artifact = artifact.id;
    dispatch_and_stop(row, gui::boxed(select));
    // The overlay is optional and goes in after the row's own contents, while `row` is still a
    // plain element to add to.
    if (auto overlay = drag::zone_overlay(zone, index, false, std::nullopt, theme))
        row.child(std::move(*overlay));
    // The row must be complete here, since both calls take it over and give back the result. The
    // same artifact id serves as the drag's payload and as the drop target, so rows can be dropped
    // on one another.
    row = drag::drag_source(std::move(row), drag::SessionDrag{drag::SessionDrag::Artifact{artifact.id}}, drag,
                            window);
    return drag::drop_zone(std::move(row), drag, drag::DropZone{drag::DropZone::Artifact{artifact.id}},
                           false);
}

}  // namespace velmora::ui::deliver
