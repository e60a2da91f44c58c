// The middle of the delivery view: the current artifact's keys in their sections, its file
// name and the files it writes; with no artifact, the figure and the quick starts.
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/deliver_view/deliver_view.hpp"
#include "app/ui/deliver_view/delivery_widgets.hpp"
#include "app/ui/deliver_view/sheet_figure.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "model/delivery/delivery_plan.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

namespace {

using delivery::SheetKey;

// Compact, default, large, huge.
constexpr std::array<float, 4> kEmptySheetWidths{352, 400, 460, 528};
constexpr std::array<float, 4> kSheetBodyWidths{722, 820, 943, 1082};
constexpr std::array<float, 4> kPlannedTrackWidths{74, 84, 97, 111};
constexpr float kSheetOnKeyWidth = 30;

// One titled block of the sheet; its keys appear in the order they are listed.
struct SheetSection {
    const char* title;
    std::vector<SheetKey> keys;
};

// Built once on the first call and returned by reference, so the vectors are not rebuilt on each
// render. `Enabled` and `OnCollision` are absent because the header and the file name block place
// them.
const std::array<SheetSection, 4>& sheet_sections() {
    static const std::array<SheetSection, 4> sections{{
        {"source", {SheetKey::Source, SheetKey::MasterChain}},
        {"range", {SheetKey::Span, SheetKey::Handles, SheetKey::Tail}},
        {"format", {SheetKey::Container, SheetKey::Depth, SheetKey::Dither, SheetKey::Layout}},
        {"loudness", {SheetKey::Loudness, SheetKey::Normalize}},
    }};
    return sections;
}

// Shown as literal text; no value is put in for them here. The array's size must match the
// entries, since a missing one would leave a null pointer to be turned into text.
constexpr std::array<const char*, 11> kNamingTokens{"{project}",  "{artifact}", "{track}",  "{date}",
                                                    "{revision}", "{tc_in}",    "{tc_out}", "{rate}",
                                                    "{depth}",    "{layout}",   "{n}"};

gui::Div sheet_text(std::string text, const Theme& theme, std::size_t step, gui::Rgba colour, bool mono) {
    gui::Div line;
    if (mono) line.style.text.family = std::string(theme.mono_font());
    line.style.text.size = gui::FontSize::px(theme.text_size(step));
    line.style.text.color = colour;
    line.child(gui::text(std::move(text)));
    return line;
}

// Takes the spare width of its row and cuts text that does not fit; `cut` says which end is lost.
// Font, size and colour are not set here, so callers set them on the result or on the element
// around it.
gui::Div sheet_cut_text(std::string text, gui::Truncate cut) {
    gui::Div line;
    line.style.flex_1();
    line.style.min_size.width = gui::px(0);
    line.style.overflow_x = gui::Overflow::Hidden;
    line.style.text.wrap = false;
    line.style.text.truncate = cut;
    line.child(gui::text(std::move(text)));
    return line;
}

// `id` names the element and `label` is what the user reads; they differ for keys such as
// "export-one", which shows "export".
gui::Div sheet_key(const char* id, const char* label, gui::BoxedAction action, const Theme& theme) {
    gui::Div k = key(gui::ElementId(id), theme);
    k.child(gui::text(label));
    dispatch_and_stop(k, std::move(action));
    return k;
}

// Works for an action type that can be default-constructed and has an `artifact` member, which
// saves the header from filling in each action by hand.
template <class A>
gui::BoxedAction for_artifact(ArtifactId id) {
    A action;
    action.artifact = id;
    return gui::boxed(std::move(action));
}

gui::Div sheet_empty_state(const Theme& theme) {
    gui::Div column;
    column.id = gui::ElementId("deliver-empty");
    column.style.direction = gui::FlexDirection::Column;
    column.style.align_items = gui::Align::Center;
    column.style.gap_y = theme.spacing(3);
    // The column fills the space it is given up to the width for the current scale, so it narrows
    // with a small window but does not spread across a large one.
    column.style.size.width = gui::Length::full();
    column.style.max_size.width = gui::px(by_scale(kEmptySheetWidths, theme));
    column.child(sheet_text("nothing to deliver yet.", theme, 3, theme.secondary_text(), false));
    // The word joiners around the ampersand keep M&E from being split across two lines.
    column.child(
        sheet_text("an artifact is one thing this project sends out \u2014 a mix, stems, an "
                   "M\u2060&\u2060E.",
                   theme, 2, theme.muted_text(), false));
    column.child(deliver::sheet_figure(theme));

    // The column centres its children, so the keys, the rule and the starts each stretch
    // themselves to span its full width.
    gui::Div keys;
    keys.style.direction = gui::FlexDirection::Column;
    keys.style.align_self = gui::Align::Stretch;
    keys.style.gap_y = theme.spacing(2);
    keys.child(deliver::figure_key(1, "source", "the mix, or one file per track", theme));
    keys.child(deliver::figure_key(2, "format", "container, depth, layout", theme));
    keys.child(deliver::figure_key(3, "file name", "resolved before the render", theme));
    column.child(std::move(keys));

    gui::Div rule;
    rule.style.align_self = gui::Align::Stretch;
    rule.style.size.height = gui::px(1);
    rule.style.margin.top = theme.spacing(1);
    rule.style.margin.bottom = theme.spacing(1);
    rule.style.background = theme.rule();
    column.child(std::move(rule));

    // These actions carry no artifact id, since this state is shown when there is no current
    // artifact to name.
    gui::Div starts;
    starts.style.direction = gui::FlexDirection::Column;
    starts.style.align_self = gui::Align::Stretch;
    starts.child(
        deliver::quick_start("mixdown", "one file off the master", actions::DeliverMixdown::boxed(), theme));
    starts.child(deliver::quick_start("stems", "one file per track", actions::DeliverStems::boxed(), theme));
    starts.child(deliver::quick_start("blank artifact", "every question still yours",
                                      actions::AddArtifact::boxed(), theme));
    column.child(std::move(starts));
    return column;
}

// One line of the file list: track name, file name, size. The index gives the element its id and
// the shading, with odd rows filled, so the first row is plain.
gui::Div planned_row(std::size_t index, const delivery::PlannedRender& render, const Session& s,
                     const Theme& theme) {
    gui::Div row;
    row.id = gui::ElementId("planned", index);
    row.style.direction = gui::FlexDirection::Row;
    row.style.align_items = gui::Align::Center;
    row.style.gap_x = theme.spacing(2);
    row.style.padding = gui::Edges<float>::all(theme.spacing(1));
    row.style.text.size = gui::FontSize::px(theme.text_size(1));
    row.style.text.color = theme.text();
    if (index % 2 == 1) row.style.background = theme.shaded_fill();
    // The name falls back to a dash in two cases: the render belongs to no track, or its track id
    // is not found in the session.
    const Track* track = render.track ? s.track(*render.track) : nullptr;
    gui::Div name = sheet_cut_text(track ? track->name : std::string("\u2014"), gui::Truncate::End);
    // This replaces the flexible width set by `sheet_cut_text` with a fixed one, so the file names
    // start at the same place in each row.
    name.style.flex_none();
    name.style.size.width = gui::px(by_scale(kPlannedTrackWidths, theme));
    name.style.text.family = std::string(theme.mono_font());
    name.style.text.color = theme.muted_text();
    row.child(std::move(name));
    // Cutting at the start keeps the end of the name, where the extension is and where files of
    // one pattern may differ.
    row.child(sheet_cut_text(render.file_name, gui::Truncate::Start));
    gui::Div size =
        sheet_text(deliver::size_text(render.estimated_bytes), theme, 1, theme.muted_text(), true);
    size.style.flex_none();
    row.child(std::move(size));
    return row;
}

}  // namespace

// Looks up the current artifact, and either returns the empty state or builds a fixed header over
// a scrolling body. `renders` is the plan for the whole set; the artifact's own files are picked
// out of it once and then feed the first file name, the count and the list.
gui::Div DeliverView::render_sheet(const std::vector<delivery::PlannedRender>& renders,
                                   std::optional<ArtifactId> current, const Theme& theme, gui::Window& window,
                                   Cx& cx) const {
    gui::App& app = cx.app();
    const Session& s = session.read(app);
    // Null both when nothing is current and when the id no longer names an artifact, so one test
    // below covers both. The pointer leads into the session and is used only within this call.
    const delivery::ExportArtifact* artifact = current ? s.delivery.artifact(*current) : nullptr;

    gui::Div sheet;
    sheet.id = gui::ElementId("deliver-middle");
    sheet.style.flex_1();
    // Zero minimums let the sheet become smaller than its contents, which the scrolling body
    // depends on.
    sheet.style.min_size = {gui::px(0), gui::px(0)};
    sheet.style.direction = gui::FlexDirection::Column;
    if (artifact == nullptr) {
        sheet.style.align_items = gui::Align::Center;
        sheet.style.justify = gui::Justify::Center;
        sheet.style.padding = gui::Edges<float>::all(theme.spacing(5));
        sheet.child(sheet_empty_state(theme));
        return sheet;
    }
    const ArtifactId id = artifact->id;
    const std::uint32_t rate = s.sample_rate;

    // These point into the caller's `renders` and keep its order, so `front` is the first planned
    // file. The rows built from them copy what they show, and the pointers are not kept after the
    // call.
    std::vector<const delivery::PlannedRender*> files;
    for (const delivery::PlannedRender& r : renders)
        if (r.artifact == id) files.push_back(&r);

    // The header: the name field, the on key and the artifact's keys.
    gui::Div header;
    header.id = gui::ElementId("deliver-sheet-header");
    header.style.flex_none();
    header.style.direction = gui::FlexDirection::Row;
    header.style.align_items = gui::Align::Center;
    header.style.gap_x = theme.spacing(2);
    header.style.padding.left = theme.spacing(5);
    header.style.padding.right = theme.spacing(5);
    header.style.padding.top = theme.spacing(2);
    header.style.padding.bottom = theme.spacing(2);
    header.style.background = theme.shaded_fill();
    add_edges(header, edge_recessed(theme));
    gui::Div well = screen_well(theme);
    well.style.flex_1();
    well.style.min_size.width = gui::px(0);
    gui::Style field_style;
    field_style.flex_1();
    // The height follows the text: a size of 16 with a spacing step of 4 gives 24, leaving one
    // step above and below.
    field_style.size.height = gui::px(theme.text_size(3) + 2 * theme.spacing(1));
    field_style.text.family = std::string(theme.mono_font());
    field_style.text.size = gui::FontSize::px(theme.text_size(3));
    field_style.text.color = theme.text();
    // The name field belongs to the view and is only embedded here, so this function does not set
    // its contents.
    well.child(gui::embed(window, name_field, field_style));
    header.child(std::move(well));
    const KeyState on_state =
        artifact->enabled ? KeyState::lit(theme.on(), theme.text_on_colour()) : KeyState{KeyState::Available};
    gui::Div on = state_key(gui::ElementId("artifact-on"), "on", on_state, theme, kSheetOnKeyWidth);
    // The same step on `Enabled` that the artifact's row sends, so both on keys act alike.
    actions::StepArtifact step;
    step.artifact = id;
    step.well = SheetKey::Enabled;
    dispatch_and_stop(on, gui::boxed(step));
    header.child(std::move(on));
    // Each key's action holds the id of the artifact shown now, so it does not depend on what is
    // selected when the action is handled.
    header.child(sheet_key("measure", "measure", for_artifact<actions::MeasureArtifact>(id), theme));
    header.child(sheet_key("export-one", "export", for_artifact<actions::ExportSelectedArtifact>(id), theme));
    header.child(
        sheet_key("duplicate-artifact", "duplicate", for_artifact<actions::DuplicateArtifact>(id), theme));
    header.child(sheet_key("remove-artifact", "remove", for_artifact<actions::RemoveArtifact>(id), theme));
    sheet.child(std::move(header));

    // The body: the four sections, the file name and, for a fan-out, the file list.
    gui::Div body;
    body.id = gui::ElementId("deliver-sheet");
    // The body takes the height left under the header; with the zero minimum it scrolls when its
    // sections do not fit, instead of growing past the sheet.
    body.style.flex_1();
    body.style.min_size.height = gui::px(0);
    body.style.size.width = gui::Length::full();
    body.style.max_size.width = gui::px(by_scale(kSheetBodyWidths, theme));
    body.style.direction = gui::FlexDirection::Column;
    body.style.overflow_y = gui::Overflow::Scroll;
    body.style.padding = gui::Edges<float>::all(theme.spacing(5));
    body.style.gap_y = theme.spacing(5);
    const delivery::Encoding::Kind kind = artifact->format.encoding.kind;
    // Dither is offered only for integer PCM. For other encodings its key is left out, and the
    // format section shows three fields instead of four.
    const bool integer_pcm = kind == delivery::Encoding::PcmInt;
    for (const SheetSection& section : sheet_sections()) {
        std::vector<gui::AnyElement> fields;
        for (const SheetKey k : section.keys) {
            if (k == SheetKey::Dither && !integer_pcm) continue;
            fields.emplace_back(deliver::field(id, k, artifact->printed(k, rate), theme));
        }
        body.child(deliver::section(section.title, std::move(fields), theme));
    }

    gui::Div naming;
    naming.style.direction = gui::FlexDirection::Column;
    naming.style.gap_y = theme.spacing(2);
    // The raw pattern stands above the resolved name of the first file, so the effect of the
    // tokens can be compared directly.
    naming.child(sheet_text(artifact->naming.pattern, theme, 2, theme.muted_text(), true));
    gui::Div first = screen_well(theme);
    first.id = gui::ElementId("deliver-first-file");
    first.style.direction = gui::FlexDirection::Row;
    first.style.align_items = gui::Align::Center;
    first.style.gap_x = theme.spacing(2);
    first.style.text.family = std::string(theme.mono_font());
    first.style.text.size = gui::FontSize::px(theme.text_size(2));
    first.style.text.color = theme.screen_ink();
    // The fixed height keeps the well in place when the artifact has no planned files and nothing
    // is put in it.
    first.style.size.height = gui::px(theme.text_size(2) + 2 * theme.spacing(2));
    first.style.padding.left = theme.spacing(2);
    first.style.padding.right = theme.spacing(2);
    if (!files.empty()) first.child(sheet_cut_text(files.front()->file_name, gui::Truncate::Start));
    // The count leaves out the file already shown: five files read "+4 more", and a single file
    // gets no note.
    if (files.size() > 1) {
        gui::Div more =
            sheet_text(fmt::format("+{} more", files.size() - 1), theme, 1, theme.muted_text(), true);
        more.id = gui::ElementId("deliver-more-files");
        more.style.flex_none();
        first.child(std::move(more));
    }
    naming.child(std::move(first));
    gui::Div tokens;
    tokens.style.direction = gui::FlexDirection::Row;
    tokens.style.wrap = gui::FlexWrap::Wrap;
    tokens.style.gap_x = theme.spacing(1);
    tokens.style.gap_y = theme.spacing(1);
    // The chips are a reference only; no action is attached to them.
    for (const char* token : kNamingTokens) {
        gui::Div chip = sheet_text(token, theme, 1, theme.secondary_text(), true);
        chip.style.background = theme.shaded_fill();
        chip.style.radii = gui::Corners<float>::all(2);
        chip.style.padding.left = theme.spacing(1);
        chip.style.padding.right = theme.spacing(1);
        tokens.child(std::move(chip));
    }
    naming.child(std::move(tokens));
    // The collision rule sits with the file name it concerns, and uses the same field builder as
    // the section keys.
    naming.child(
        deliver::field(id, SheetKey::OnCollision, artifact->printed(SheetKey::OnCollision, rate), theme));
    body.child(deliver::section_frame("file name", std::move(naming), theme));

    // A single file is already named in the well above, so the list starts at two.
    if (files.size() >= 2) {
        // The total is given only when each file has an estimate: 10, 20 and 30 give 60, while 10,
        // 20 and an unknown size give no total instead of a misleading 30. The break is needed
        // after the reset, because adding to an empty optional is undefined.
        std::optional<std::uint64_t> total = 0;
        for (const delivery::PlannedRender* f : files) {
            if (!f->estimated_bytes) {
                total.reset();
                break;
            }
            *total += *f->estimated_bytes;
        }
        gui::Div list;
        list.id = gui::ElementId("deliver-file-list");
        list.style.direction = gui::FlexDirection::Column;
        // The index counts within this artifact's files, not the whole plan, so the shading starts
        // plain for each artifact.
        for (std::size_t i = 0; i < files.size(); ++i) list.child(planned_row(i, *files[i], s, theme));
        body.child(
            deliver::section_frame(deliver::summary_text(files.size(), total), std::move(list), theme));
    }
    sheet.child(std::move(body));
    return sheet;
}

}  // namespace velmora::ui
