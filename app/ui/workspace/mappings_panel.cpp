// The control mappings panel (the project's hardware bindings, one editable row each) and the
// learn chip that follows MIDI learn. Both only dispatch: each edit is one session operation.
#include <array>
#include <string>
#include <utility>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "app/ui/workspace/mapping_steps.hpp"
#include "app/ui/workspace/overlay_layer.hpp"
#include "app/ui/workspace/sheet_frame.hpp"
#include "model/control/glue.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/session.hpp"
#include "model/session/session_views.hpp"
#include "model/surfaces/control_learn.hpp"
#include "model/surfaces/control_surface_state.hpp"

namespace velmora::ui {

namespace {

using control::ProjectControlBinding;
using Encoding = control::encoding::Encoding;

// Placement and the element column by type scale: compact, default, large, huge.
constexpr std::array<float, 4> kPanelTop = {39, 44, 51, 58};
// The tables share one index. At index 1, the default scale, the panel sits 44 from the top and 12
// from the right, is 440 wide and grows to at most 420 high.
constexpr std::array<float, 4> kPanelRight = {11, 12, 14, 16};
constexpr std::array<float, 4> kPanelWidth = {387, 440, 506, 581};
constexpr std::array<float, 4> kPanelMaxHeight = {370, 420, 483, 554};
// A fixed width for the element names, so the targets start at the same place in all rows.
constexpr std::array<float, 4> kElementColumn = {77, 88, 101, 116};
// Distance of the learn chip's strip from the bottom edge, indexed like the panel's tables.
constexpr std::array<float, 4> kChipBottom = {35, 40, 46, 53};

// Relies on the type scales being numbered 0 to 3 in the tables' order. The tables are read with
// unchecked indexing, so a further scale needs a fifth entry in each of them first.
std::size_t scale_index(const Theme& theme) { return static_cast<std::size_t>(theme.type_scale()); }

// A binding may point at a track the session can't find; the name then stays empty and the target
// makes its label without it. The view borrows the track's name for the length of this call.
std::string target_label(const Session& s, const control::SurfaceTarget& target) {
    std::optional<std::string_view> track_name;
    if (const Track* t = s.track(target.command.track)) track_name = t->name;
    return target.label(SessionParamsView(s), track_name);
}

// A key that keeps its full width and does nothing but dispatch `action`. A caller that wants it
// to shrink must override the style afterwards, as the mode key in mapping_row does.
gui::Div dispatching_key(gui::ElementId id, std::string label, gui::BoxedAction action, const Theme& theme) {
    gui::Div k = sheet_key(std::move(id), label, theme);
    k.style.flex_none();
    dispatch_and_stop(k, std::move(action));
    return k;
}

// Packs a complete binding, not a difference, under the name of its hardware element. The callers
// pass a copy with one field already stepped.
gui::BoxedAction apply(const ProjectControlBinding& binding) {
    actions::ApplyControlBinding a;
    a.element = binding.element;
    a.binding = binding;
    return gui::boxed(std::move(a));
}

// Lays out one binding. The mode, encoding and sensitivity keys show or follow the current value
// but carry a copy of the binding with the next one, worked out at render time. A click thus
// applies what this render prepared, and the row must be drawn again before a second click can
// step further. `index` only tells the element ids apart.
gui::Div mapping_row(std::size_t index, const ProjectControlBinding& b, const Session& session,
                     bool connected, const Theme& theme) {
    gui::Div row;
    row.id = gui::ElementId("mapping-row", index);
    row.style.align_items = gui::Align::Center;
    row.style.gap_x = theme.spacing(2);
    row.style.padding.top = row.style.padding.bottom = theme.spacing(1);

    // `connected` says whether any device is present, not whether this binding's own device is, so
    // the names in all rows change colour together.
    gui::Div element = truncated_line(b.element, theme.entry(connected ? 19 : 21));
    element.id = gui::ElementId("mapping-element", index);
    element.style.size.width = gui::px(kElementColumn[scale_index(theme)]);
    element.style.flex_none();
    row.child(std::move(element));
    gui::Div target = truncated_line(target_label(session, b.target), theme.text());
    // The target takes the spare width, which pushes the keys to the right end of the row.
    target.style.grow = 1;
    row.child(std::move(target));

    // The label is the present mode and the action the following one: a row reading absolute with
    // scaled takeover sends the same binding with pickup.
    ProjectControlBinding mode = b;
    mode.glue = next_glue_mode(b.glue);
    // The mode key gives way first when a long summary leaves too little room.
    gui::Div mode_key =
        dispatching_key({"mapping-mode", index}, control::summary(b.glue), apply(mode), theme);
    // Has to come after dispatching_key, which made the key rigid. The minimum width of 0 lets it
    // shrink below its text, and the hidden overflow and truncation then cut the summary on one
    // line.
    mode_key.style.shrink = 1;
    mode_key.style.min_size.width = gui::px(0);
    mode_key.style.overflow_x = gui::Overflow::Hidden;
    mode_key.style.text.wrap = false;
    mode_key.style.text.truncate = gui::Truncate::End;
    row.child(std::move(mode_key));
    ProjectControlBinding coded = b;
    coded.encoding = next_encoding(b.encoding);
    row.child(dispatching_key({"mapping-encoding", index}, std::string(encoding_label(b.encoding)),
                              apply(coded), theme));
    // Sensitivity has a meaning only in relative mode, so the other modes get no such key. The
    // test looks at the current glue, so the key appears once a step into relative has been
    // applied and the row drawn again.
    if (b.glue.mode.kind == control::GlueMode::Relative) {
        ProjectControlBinding finer = b;
        finer.glue = control::cycled_sensitivity(b.glue);
        row.child(dispatching_key({"mapping-sensitivity", index}, "±", apply(finer), theme));
    }
    // Carries the target alone: the element and encoding are what learning has to find anew.
    actions::RelearnControl relearn;
    relearn.target = b.target;
    row.child(dispatching_key({"mapping-relearn", index}, "↻", gui::boxed(std::move(relearn)), theme));
    // The same action as the stepping keys, but with only the element filled in. Leaving `binding`
    // unset is what makes this the delete key, so don't build it through apply().
    actions::ApplyControlBinding clear;
    clear.element = b.element;
    row.child(dispatching_key({"mapping-delete", index}, "×", gui::boxed(std::move(clear)), theme));
    return row;
}

}  // namespace

// The views point at string literals, so they stay valid after the call. A value outside the four
// encodings reads as "absolute".
std::string_view encoding_label(Encoding encoding) {
    switch (encoding) {
        case Encoding::Absolute: return "absolute";
        case Encoding::RelativeTwosComplement: return "relative";
        case Encoding::RelativeBinaryOffset: return "relative (offset)";
        case Encoding::RelativeSignMagnitude: return "relative (signed)";
    }
    return "absolute";
}

// An unsettled two's complement guess, for example, reads "relative (assumed)".
std::string learn_encoding_text(Encoding encoding, bool certain) {
    std::string text(encoding_label(encoding));
    if (!certain) text += " (assumed)";
    return text;
}

Encoding next_encoding(Encoding encoding) {
    // Counts on exactly four encodings numbered 0 to 3: 3 + 1 is 4, and 4 % 4 returns to 0. A new
    // encoding would never be reached until the divisor is raised too.
    return static_cast<Encoding>((static_cast<std::uint8_t>(encoding) + 1) % 4);
}

// Steps through six states, the three absolute takeovers counting as one each. The takeover is
// looked at only in absolute mode.
control::Glue next_glue_mode(const control::Glue& glue) {
    using control::GlueMode;
    using control::Takeover;
    // Starts from a full copy and replaces just `mode`, so the other fields of the glue carry
    // over.
    control::Glue next = glue;
    switch (glue.mode.kind) {
        case GlueMode::Absolute:
            switch (glue.mode.takeover) {
                case Takeover::Scaled: next.mode = GlueMode::absolute(Takeover::Pickup); break;
                case Takeover::Pickup: next.mode = GlueMode::absolute(Takeover::Jump); break;
                // The sensitivity lives in the mode and is lost on leaving relative. A binding
                // tuned to another value comes back at 0.02 after a full round.
                case Takeover::Jump: next.mode = GlueMode::relative(0.02f); break;
            }
            break;
        case GlueMode::Relative: next.mode = GlueMode::toggle(); break;
        case GlueMode::Toggle: next.mode = GlueMode::increment(); break;
        case GlueMode::Increment: next.mode = GlueMode::absolute(Takeover::Scaled); break;
    }
    return next;
}

// Builds the panel from the session's bindings on each call and keeps nothing between renders.
// Being absolutely placed, it floats over the workspace without moving the layout below it.
Overlay render_mappings_panel(const Workspace& w, gui::Window&, Workspace::Cx& cx, const Theme& theme) {
    if (!w.mappings_open) return std::nullopt;
    gui::App& app = cx.app();
    const Session& session = w.session.read(app);
    const bool connected = !w.control_state.read(app).devices().empty();
    const std::size_t at = scale_index(theme);

    gui::Div panel;
    panel.id = gui::ElementId("mappings-panel");
    // Refers into `panel`, so it must not be used once the panel is moved into help::helpable at
    // the end.
    gui::Style& s = panel.style;
    s.position = gui::Position::Absolute;
    s.inset.top = gui::px(kPanelTop[at]);
    s.inset.right = gui::px(kPanelRight[at]);
    s.size.width = gui::px(kPanelWidth[at]);
    s.max_size.height = gui::px(kPanelMaxHeight[at]);
    s.direction = gui::FlexDirection::Column;
    s.background = theme.surface_raised();
    s.border_widths = gui::Edges<float>::all(1);
    s.border_color = theme.border();
    s.radii = gui::Corners<float>::all(6);
    // Keeps clicks on the panel's empty parts from reaching the views underneath.
    s.block_mouse = true;

    PanelHeader header{.id = "mappings-header", .title = "control mappings"};
    header.control(dispatching_key("mappings-learn", "◉", actions::ToggleControlLearn::boxed(), theme))
        .control(dispatching_key("mappings-close", "×", actions::ToggleMappings::boxed(), theme));
    // Rendering consumes the header, so its controls have to be added before this.
    panel.child(std::move(header).render(theme));
    gui::Div rows;
    rows.id = gui::ElementId("mappings-rows");
    rows.style.direction = gui::FlexDirection::Column;
    // The minimum height of 0 lets the list become shorter than its rows. Together with the
    // panel's maximum height this makes the rows scroll while the header stays in place.
    rows.style.min_size.height = gui::px(0);
    rows.style.overflow_y = gui::Overflow::Scroll;
    rows.style.padding = gui::Edges<float>::all(theme.spacing(2));
    if (session.control_bindings.empty()) {
        rows.child(sheet_line("no bindings yet — press LEARN, click a control, move a dial.", theme));
    } else {
        // Rows follow the session's order and take their ids from the position, so deleting a
        // binding gives the ones after it new ids.
        for (std::size_t i = 0; i < session.control_bindings.size(); ++i)
            rows.child(mapping_row(i, session.control_bindings[i], session, connected, theme));
    }
    panel.child(std::move(rows));
    return help::helpable(std::move(panel), w.help,
                          help::HelpSubject::of(help::HelpSubject::Kind::ControlMappings), theme, app);
}

// Has three faces while learning is active: a proposal to confirm, a wait for a hardware control,
// and a wait for a click on a control to bind. Inactive learning draws nothing.
Overlay render_learn_chip(const Workspace& w, gui::Window&, Workspace::Cx& cx, const Theme& theme) {
    gui::App& app = cx.app();
    const control::ControlLearn& learn = w.learn.read(app);
    if (!learn.active()) return std::nullopt;
    const Session& session = w.session.read(app);

    gui::Div chip;
    chip.id = gui::ElementId("learn-chip");
    chip.style.align_items = gui::Align::Center;
    chip.style.gap_x = theme.spacing(3);
    chip.style.padding = gui::Edges<float>::all(theme.spacing(2));
    chip.style.background = theme.surface_raised();
    chip.style.border_widths = gui::Edges<float>::all(1);
    chip.style.border_color = theme.border();
    chip.style.radii = gui::Corners<float>::all(6);
    chip.style.block_mouse = true;
    chip.child(silk("learn", theme));
    // The proposal is asked for against the current session on each render; having one takes
    // precedence over both prompts.
    if (const auto proposal = learn.proposal(session)) {
        chip.child(gui::text(proposal->element.element));
        chip.child(gui::text("→ " + target_label(session, proposal->target)));
        // The key shows the proposed encoding and marks it as assumed until the proposal is
        // settled; a click asks for the next one.
        chip.child(dispatching_key("learn-encoding",
                                   learn_encoding_text(proposal->encoding, proposal->settled),
                                   actions::CycleLearnEncoding::boxed(), theme));
        if (proposal->replaces) chip.child(gui::text(*proposal->replaces));
        chip.child(dispatching_key("learn-confirm", "⏎", actions::ConfirmLearn::boxed(), theme));
        // Cancel sends the general Dismiss action, not one that belongs to learning.
        chip.child(dispatching_key("learn-cancel", "×", actions::Dismiss::boxed(), theme));
    } else {
        chip.child(gui::text(learn.listening() ? "move a control on the hardware"
                                               : "click a highlighted control, then move a dial"));
    }

    // The strip spans the full width, with left and right at 0, just to centre the chip. It takes
    // no pointer input, so controls to either side of the chip can still be clicked, which the
    // learning prompt asks the user to do; the chip blocks the mouse for its own area.
    gui::Div strip;
    strip.id = gui::ElementId("learn-strip");
    strip.style.position = gui::Position::Absolute;
    strip.style.inset.left = gui::px(0);
    strip.style.inset.right = gui::px(0);
    strip.style.inset.bottom = gui::px(kChipBottom[scale_index(theme)]);
    strip.style.justify = gui::Justify::Center;
    strip.style.no_pointer = true;
    strip.child(help::helpable(std::move(chip), w.help,
                               help::HelpSubject::of(help::HelpSubject::Kind::MidiLearn), theme, app));
    return strip;
}

}  // namespace velmora::ui
