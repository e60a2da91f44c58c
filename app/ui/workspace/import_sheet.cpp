// The import sheet: the file's name, the step spine, the body of the current step (what the
// file holds, where each of its tracks goes, what the import kept), then cancel and the
// forward key.
#include "app/ui/import_sheet/import_sheet.hpp"

#include <string>
#include <utility>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/widgets/inspection_rows.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "app/ui/workspace/overlay_layer.hpp"
#include "app/ui/workspace/sheet_frame.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

namespace {

using HelpKind = help::HelpSubject::Kind;

// Bundles what the body builders share during one render. It holds references only, so it must not
// outlive the render_import_sheet call that fills it.
struct SheetParts {
    const Workspace& w;
    gui::App& app;
    const Theme& theme;

    // Takes the element by value and hands back the wrapped one; callers must use the returned
    // Div, since the one passed in has been moved from.
    gui::Div help_aware(gui::Div element, HelpKind subject) const {
        return help::helpable(std::move(element), w.help, help::HelpSubject::of(subject), theme, app);
    }
};

// A column whose minimum width is 0, so long lines inside can shrink and truncate instead of
// widening the card. The gap is a default that callers may override afterwards, as the header and
// the report do.
gui::Div stacked(const Theme& theme) {
    gui::Div d;
    d.style.direction = gui::FlexDirection::Column;
    d.style.gap_y = theme.spacing(2);
    d.style.min_size.width = gui::px(0);
    return d;
}

// What the file holds, one fact a row.
gui::Div inspection(const ImportedEvents& events, const Session& session, const Theme& theme) {
    // import::inspection works out the facts against the session's basis; this function only
    // stacks the resulting rows. The returned list lives as long as the loop, which is why its
    // elements can be moved out.
    gui::Div rows = stacked(theme);
    rows.id = gui::ElementId("import-inspection");
    for (gui::AnyElement& row : velmora::import_sheet::inspection_rows(
             import::inspection(events, session::basis_of(session)), theme))
        rows.child(std::move(row));
    return rows;
}

// A latching key and the session's note beside it.
gui::Div adopt_row(const char* id, const char* label, bool latched, std::string note, gui::BoxedAction action,
                   const Theme& theme) {
    // The row changes no state itself: `latched` is the plan's flag at render time and a click
    // just dispatches `action`.
    gui::Div row;
    row.style.align_items = gui::Align::Center;
    row.style.gap_x = theme.spacing(3);
    gui::Div key = latching_key(latched, gui::ElementId(id), theme.accent(), theme);
    key.style.padding.left = key.style.padding.right = theme.spacing(3);
    key.style.flex_none();
    key.child(gui::text(label));
    dispatch_and_stop(key, std::move(action));
    row.child(std::move(key));
    // With a basis of 0 and grow 1 the note gets the width the key leaves over, whatever its text
    // length, and truncates there. The key is flex_none, so a long note can't squeeze it.
    gui::Div text = truncated_line(std::move(note), theme.muted_text(), theme.text_size(2));
    text.style.grow = 1;
    text.style.basis = gui::px(0);
    row.child(std::move(text));
    return row;
}

// Builds the mapping step from the plan and the session as they are now. The destinations come
// from the same session call that Workspace::cycle_import_destination steps through, so the rows
// and the stepping work from the same list.
gui::Div map_body(const ImportSheetState& sheet, const ImportedEvents& events, const SheetParts& p) {
    const Session& session = p.w.session.read(p.app);
    gui::Div body = stacked(p.theme);
    const auto destinations = session.event_destinations();
    body.child(import_map_rows(events.tracks, sheet.plan, destinations, p.theme));
    // The session's note decides whether the row exists at all. Without one there is no key to
    // latch, and the plan's flag is left as it is.
    if (auto note = session.import_tempo_note(events)) {
        body.child(p.help_aware(adopt_row("import-tempo", "adopt tempo", sheet.plan.adopt_tempo,
                                          std::move(*note), actions::ToggleImportTempo::boxed(), p.theme),
                                HelpKind::AdoptTempo));
    }
    if (auto note = session.import_key_note(events)) {
        body.child(p.help_aware(adopt_row("import-key", "adopt key", sheet.plan.adopt_key, std::move(*note),
                                          actions::ToggleImportKey::boxed(), p.theme),
                                HelpKind::AdoptKey));
    }
    return body;
}

// Shows the three report groups in a fixed order: preserved, approximated, dropped.
gui::Div report_body(const ImportSheetState& sheet, const SheetParts& p) {
    gui::Div body = stacked(p.theme);
    body.style.gap_y = p.theme.spacing(3);
    // Stands in when the sheet has no report, so the three sections are still drawn. It must be
    // declared before `report`, which may refer to it; both choices are const lvalues, so nothing
    // is copied.
    const import::ImportReport empty;
    const import::ImportReport& report = sheet.report ? *sheet.report : empty;
    for (std::size_t group = 0; group < 3; ++group)
        body.child(Workspace::render_report(report, group, p.theme));
    return p.help_aware(std::move(body), HelpKind::ConformReport);
}

// Names what Workspace::advance_import does next, so the two must change together. The error is
// tested first there too: a sheet that failed to read sits at its first step, yet its key says
// "close", not "map".
std::string_view forward_label(const ImportSheetState& sheet) {
    if (sheet.error() != nullptr) return "close";
    switch (sheet.step) {
        case ImportStep::Inspect: return "map";
        case ImportStep::Map: return "import";
        case ImportStep::Conform: return "done";
    }
    // Reached only by a step value outside the enumerators above.
    return "close";
}

}  // namespace

// Groups 0 and 1 map to Preserved and Approximated; any other number falls to Dropped. A caller
// that looped to 4 would therefore draw the dropped section twice.
gui::Div Workspace::render_report(const import::ImportReport& report, std::size_t group, const Theme& theme) {
    const auto kind = group == 0   ? import::ConformKind::Preserved
                      : group == 1 ? import::ConformKind::Approximated
                                   : import::ConformKind::Dropped;
    return report_section(report, kind, theme);
}

// Draws from the sheet's state without changing it; the steps move on through dispatched actions
// and the close callback.
Overlay render_import_sheet(const Workspace& w, gui::Window&, Workspace::Cx& cx, const Theme& theme) {
    if (!w.import_sheet) return std::nullopt;
    const ImportSheetState& sheet = *w.import_sheet;
    const SheetParts p{w, cx.app(), theme};
    // Captures nothing and receives the Workspace when it runs, so it can outlive this render. The
    // cancel key and the frame share it. Resetting the optional drops the material, plan and
    // report together and doesn't touch the session.
    const auto clear = [](Workspace& ws) { ws.import_sheet.reset(); };

    gui::Div card = sheet_card(Sheet::Import, theme);
    gui::Div header = stacked(theme);
    header.style.gap_y = theme.spacing(1);
    header.child(p.help_aware(sheet_title("import midi", theme), HelpKind::ImportMidi));
    gui::Div name = truncated_line(sheet.file_name, theme.text(), theme.text_size(3));
    name.id = gui::ElementId("import-file");
    header.child(std::move(name));
    card.child(std::move(header));
    card.child(import_sheet::spine(sheet.step, theme));

    // An error takes the place of the step's body, while the title, file name and spine stay. With
    // neither an error nor material the card goes straight from the spine to the keys.
    if (const EventImportError* error = sheet.error()) {
        gui::Div line = sheet_line(error->label(), theme);
        line.id = gui::ElementId("import-error");
        card.child(std::move(line));
    } else if (const ImportedEvents* events = sheet.material()) {
        switch (sheet.step) {
            case ImportStep::Inspect: card.child(inspection(*events, w.session.read(cx.app()), theme)); break;
            case ImportStep::Map: card.child(map_body(sheet, *events, p)); break;
            case ImportStep::Conform: card.child(report_body(sheet, p)); break;
        }
    }

    gui::Div keys = sheet_keys(theme);
    // Cancel is offered only while there is an import to abandon. After an error, or once the
    // report is showing, the forward key itself closes the sheet, and at the report the import has
    // already run.
    if (sheet.error() == nullptr && sheet.step != ImportStep::Conform) {
        gui::Div cancel = sheet_key("import-cancel", "cancel", theme);
        close_on_click(cancel, cx.weak_entity(), clear);
        keys.child(std::move(cancel));
    }
    // One action serves whatever the label says; the step is not sent along, so the handler has to
    // go by the sheet's state at that moment.
    gui::Div forward = sheet_key("import-advance", forward_label(sheet), theme);
    dispatch_and_stop(forward, actions::AdvanceImport::boxed());
    keys.child(std::move(forward));
    card.child(std::move(keys));
    return sheet_frame(Sheet::Import, std::move(card), theme, cx.weak_entity(), clear);
}

}  // namespace velmora::ui
