/*
 * Draws the library as a side panel with a header, shelf keys, a search field and a list of
 * draggable rows, or as a thin gutter while collapsed. LibraryPanel::create restores the width,
 * shelf and open flag from the settings and observes the search field along with the session, drag
 * state and help mode, so typing leads to a redraw with a fresh query. On each open render the
 * items matching the shelf and the query are collected and handed to render_row. Resizing and
 * choosing a shelf save the layout through write_layout, while report_trouble and show_media
 * change the panel without saving.
 */
#include "app/ui/library_panel/library_panel.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/drag/drag_kit.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/session.hpp"

namespace velmora::ui {

namespace {

using gui::px;

constexpr float kLibraryGutterWidth = 14;

// The conversion goes by number, so both enums must give each shelf the same value; create makes
// the reverse cast when it loads the setting. Renumbering one alone would reopen the panel on a
// different shelf.
settings::ShelfSetting library_shelf_setting(library::Shelf shelf) {
    return static_cast<settings::ShelfSetting>(static_cast<std::uint8_t>(shelf));
}

// The font family and the wrapping are left unset for callers to adjust on the returned element,
// as the search glyph and a row's detail do to get the mono font.
gui::Div library_text(std::string text, float size, gui::Rgba colour) {
    gui::Div line;
    line.style.text.size = gui::FontSize::px(size);
    line.style.text.color = colour;
    line.child(gui::text(std::move(text)));
    return line;
}

help::HelpSubject library_subject(help::HelpSubject::Kind kind) { return help::HelpSubject::of(kind); }

}  // namespace

LibraryPanel LibraryPanel::create(gui::Entity<Session> session, gui::Entity<SessionDragState> drag,
                                  gui::Entity<help::HelpMode> help, Cx& cx) {
    gui::App& app = cx.app();
    LibraryPanel p;
    p.session = std::move(session);
    p.drag = std::move(drag);
    p.help = std::move(help);
    // The field is an entity held by the panel, not part of the element tree, so the typed query
    // survives the tree being rebuilt on each render.
    p.search_field = app.insert(TextField("search this shelf", FieldSurface::Panel));
    const auto redraw = [](LibraryPanel&, const auto&, Cx& pcx) { pcx.notify(); };
    cx.observe(p.session, redraw).detach();
    cx.observe(p.drag, redraw).detach();
    cx.observe(p.help, redraw).detach();
    cx.observe(p.search_field, redraw).detach();
    const settings::Layout& layout = settings::current(app).layout;
    p.width = layout.library_width;
    p.shelf = static_cast<library::Shelf>(static_cast<std::uint8_t>(layout.library_shelf));
    p.open = layout.library_open;
    return p;
}

// Opens the panel because the message is drawn in the open panel's header and the gutter has no
// place for it. Choosing another shelf leaves the message standing; show_media clears it.
void LibraryPanel::report_trouble(std::string message, Cx& cx) {
    trouble = std::move(message);
    shelf = library::Shelf::Media;
    open = true;
    cx.notify();
}

// Nothing is saved here, but write_layout stores the whole layout, so a later resize also records
// the panel as open on the media shelf.
void LibraryPanel::show_media(Cx& cx) {
    trouble.reset();
    shelf = library::Shelf::Media;
    open = true;
    cx.notify();
}

void LibraryPanel::write_layout(gui::Windows& windows) const {
    // The closure takes copies of the three fields, so it holds no reference to the panel. They
    // are written together, whichever of them changed.
    settings::update(windows, [open = open, width = width, shelf = shelf](settings::Settings& s) {
        s.layout.library_open = open;
        s.layout.library_width = width;
        s.layout.library_shelf = library_shelf_setting(shelf);
    });
}

void LibraryPanel::resize_to(float proposed, gui::Windows& windows, Cx& cx) {
    const settings::WidthBounds bounds = settings::kLibraryWidth;
    // NaN and infinity are caught before the clamp and take the fallback width; a finite proposal
    // goes to the nearest bound when it lies outside the range.
    const float next =
        std::isfinite(proposed) ? std::clamp(proposed, bounds.minimum, bounds.maximum) : bounds.fallback;
    // With the width already at a bound, dragging further gives the same value and ends here,
    // without a settings write or a redraw.
    if (next == width) return;
    width = next;
    write_layout(windows);
    cx.notify();
}

gui::AnyElement LibraryPanel::render(gui::Window& window, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);

    // Collapsed, the panel returns before the query is read, so the search for matching items runs
    // only while it is open.
    if (!open) {
        gui::Div gutter;
        gutter.id = gui::ElementId("library-gutter");
        gui::Style& s = gutter.style;
        s.direction = gui::FlexDirection::Column;
        s.align_items = gui::Align::Center;
        s.size = {px(kLibraryGutterWidth), gui::Length::full()};
        s.flex_none();
        s.padding.top = theme.spacing(2);
        s.background = theme.panel_fill();
        s.border_widths.right = 1;
        s.border_color = theme.rule();
        s.cursor = gui::Cursor::PointingHand;
        s.hover = background_look(theme.key_face_fill());
        s.pressed = background_look(theme.well_fill());
        gutter.child(library_text("▸", theme.text_size(1), theme.label()));
        gui::listeners(gutter).on_click([](const gui::ClickEvent&, gui::EventContext& ec) {
            ec.dispatch_action(actions::ToggleLibrary::boxed());
        });
        return help::helpable(std::move(gutter), help, library_subject(help::HelpSubject::Kind::Library),
                              theme, app);
    }

    // Read in this order on every render: the query, the items matching it, the sample rate.
    const std::string query = search_field.read(app).value();
    const Session& s = session.read(app);
    // The vector lives for this render alone, so whatever must outlast it, such as a row's drag
    // payload, needs its own copy of the item.
    const std::vector<LibraryItem> items = library::matching_items(shelf, s, query);
    const std::uint32_t sample_rate = s.sample_rate;

    gui::Div panel = side_panel(gui::ElementId("library"), width, DockEdge::Right, theme);

    PanelHeader header{.id = gui::ElementId("library-header"), .title = "LIBRARY"};
    // A trouble message takes the place of the shelf's name, so while one is set the header does
    // not tell which shelf is shown; the highlighted shelf key still does.
    header.note(trouble ? *trouble : std::string(library::key(shelf)));
    gui::Div import = panel_key(gui::ElementId("library-import"), "+", theme);
    // The whole header toggles the panel on a click, so a click on this key has to end here, or
    // importing would collapse the panel as well.
    dispatch_and_stop(import, actions::ImportMedia::boxed());
    header.control(std::move(import));
    gui::Div collapse = panel_key(gui::ElementId("library-collapse"), "◂", theme);
    // The key and the header send the same action, so one click reaching both would toggle twice
    // and leave the panel open.
    dispatch_and_stop(collapse, actions::ToggleLibrary::boxed());
    header.control(std::move(collapse));
    gui::Div head = std::move(header).render(theme);
    head.style.cursor = gui::Cursor::PointingHand;
    gui::listeners(head).on_click([](const gui::ClickEvent&, gui::EventContext& ec) {
        ec.dispatch_action(actions::ToggleLibrary::boxed());
    });
    panel.child(
        help::helpable(std::move(head), help, library_subject(help::HelpSubject::Kind::Library), theme, app));

    gui::Div shelves;
    shelves.id = gui::ElementId("library-shelves");
    shelves.style.position = gui::Position::Relative;
    shelves.style.flex_none();
    shelves.style.gap_x = theme.spacing(1);
    shelves.style.padding = gui::Edges<float>::all(theme.spacing(2));
    shelves.style.border_widths.bottom = 1;
    shelves.style.border_color = theme.well_fill();
    // This list sets the order of the keys on screen, and a shelf missing from it would have no
    // key to reach it by.
    for (const library::Shelf key : {library::Shelf::Events, library::Shelf::Instruments,
                                     library::Shelf::Effects, library::Shelf::Media})
        shelves.child(shelf_key(key, theme, cx));
    panel.child(help::helpable(std::move(shelves), help, library_subject(help::HelpSubject::Kind::Shelves),
                               theme, app));

    gui::Div search;
    search.id = gui::ElementId("library-search");
    search.style.position = gui::Position::Relative;
    search.style.flex_none();
    search.style.align_items = gui::Align::Center;
    search.style.gap_x = theme.spacing(1);
    search.style.margin = gui::Edges<float>::all(theme.spacing(2));
    search.style.padding = {theme.spacing(1), theme.spacing(2), theme.spacing(1), theme.spacing(2)};
    search.style.background = theme.well_fill();
    search.style.border_widths = gui::Edges<float>::all(1);
    search.style.border_color = theme.rule();
    search.style.radii = gui::Corners<float>::all(2);
    gui::Div glyph = library_text("⌕", theme.text_size(2), theme.muted_text());
    glyph.style.text.family = std::string(theme.mono_font());
    glyph.style.flex_none();
    search.child(std::move(glyph));
    gui::Style field_style;
    field_style.flex_1();
    // Lets the field shrink below the width of its text, so a long query does not widen the search
    // box.
    field_style.min_size.width = px(0);
    // The height follows the type scale with 4 to spare: a text size of 12 gives a field 16 high.
    field_style.size.height = px(theme.text_size(2) + 4);
    field_style.text.size = gui::FontSize::px(theme.text_size(2));
    search.child(gui::embed(window, search_field, field_style));
    panel.child(help::helpable(std::move(search), help,
                               library_subject(help::HelpSubject::Kind::SearchLibrary), theme, app));

    gui::Div rows;
    rows.id = gui::ElementId("library-rows");
    rows.style.direction = gui::FlexDirection::Column;
    rows.style.flex_1();
    // Without the zero minimum the rows' full height would count as the least height, and a long
    // shelf would stretch the panel instead of scrolling.
    rows.style.min_size.height = px(0);
    rows.style.overflow_y = gui::Overflow::Scroll;
    rows.style.gap_y = theme.spacing(1);
    rows.style.padding = {0, theme.spacing(2), theme.spacing(2), theme.spacing(2)};
    if (items.empty()) {
        // The note is chosen from the query as well as the shelf, so an empty shelf and a search
        // without matches can be told apart.
        rows.child(
            library_text(library::empty_note_for(shelf, query), theme.text_size(2), theme.muted_text()));
    } else {
        // The index is the place among the current matches, not a lasting identity: after a new
        // query the same row id can stand for another item.
        for (std::size_t i = 0; i < items.size(); ++i)
            rows.child(render_row(items[i], i, sample_rate, theme, window, cx));
    }
    // The list as a whole gets no help subject, unlike the header, shelves and search box;
    // render_row gives each row its own.
    panel.child(std::move(rows));

    panel.child(resize_handle(gui::ElementId("library"), ResizeEdge::Right, theme,
                              [weak = cx.weak_entity()](float change, gui::EventContext& ec) {
                                  (void)weak.update(ec.app(), [&](LibraryPanel& p, Cx& pcx) {
                                      // Adds the change to the panel's width at the time of the
                                      // call, so each step of a drag starts from the clamped
                                      // result of the one before.
                                      p.resize_to(p.width + change, ec.window().windows(), pcx);
                                  });
                              }));
    return panel;
}

// Looks the item up in the session, lays out a line with name and detail above a line with the
// note, then makes the result a help target and a drag source. It is const and changes nothing on
// the panel.
gui::AnyElement LibraryPanel::render_row(const LibraryItem& item, std::size_t index,
                                         std::uint32_t sample_rate, const Theme& theme, gui::Window& window,
                                         Cx& cx) const {
    gui::App& app = cx.app();
    const std::optional<library::Row> found = library::row(item, session.read(app));
    // An item with no row in the session becomes an empty element instead of ending the list, and
    // the rows after it keep their indexes.
    if (!found) return gui::Div{};

    gui::Div row;
    row.id = gui::ElementId("library-row", index);
    gui::Style& s = row.style;
    s.position = gui::Position::Relative;
    s.direction = gui::FlexDirection::Column;
    s.flex_none();
    s.gap_y = theme.spacing(0);
    s.padding = gui::Edges<float>::all(theme.spacing(2));
    s.background = theme.key_face_fill();
    s.border_widths = gui::Edges<float>::all(1);
    s.border_color = theme.key_border();
    s.radii = gui::Corners<float>::all(2);
    s.cursor = gui::Cursor::PointingHand;
    s.hover = background_look(theme.hover_fill());
    s.pressed = background_look(theme.well_fill());
    add_edges(row, edge_raised(theme));

    gui::Div first;
    first.style.align_items = gui::Align::Center;
    first.style.gap_x = theme.spacing(2);
    gui::Div name = library_text(found->name(), theme.text_size(2), theme.strong_text());
    // The name takes the space that the detail leaves and is cut at its end when too long. The
    // zero minimum width is needed for that, since otherwise the full text would set the least
    // width.
    name.style.flex_1();
    name.style.min_size.width = px(0);
    name.style.overflow_x = gui::Overflow::Hidden;
    name.style.text.wrap = false;
    name.style.text.truncate = gui::Truncate::End;
    first.child(std::move(name));
    gui::Div detail = library_text(found->detail(sample_rate), theme.text_size(0), theme.muted_text());
    detail.style.text.family = std::string(theme.mono_font());
    detail.style.text.wrap = false;
    // The detail never shrinks, so in a narrow panel it stays whole and the name gives way.
    detail.style.flex_none();
    first.child(std::move(detail));
    row.child(std::move(first));

    gui::Div second;
    second.style.align_items = gui::Align::Center;
    second.style.gap_x = theme.spacing(1);
    // The mark exists only in rows that need attention; in the others the note starts at the left
    // edge, with no gap kept for it.
    if (found->needs_attention()) {
        gui::Div mark;
        mark.id = gui::ElementId("library-row-attention", index);
        mark.style.size = {px(6), px(6)};
        mark.style.flex_none();
        mark.style.radii = gui::Corners<float>::all(1);
        mark.style.background = theme.warning();
        second.child(std::move(mark));
    }
    second.child(silk(found->note(), theme));
    row.child(std::move(second));

    // Help is attached first and the result assigned back, so that the drag source below wraps a
    // row that already carries its help subject.
    row = help::helpable(std::move(row), help, help::HelpSubject::library_row(item), theme, app);
    // The payload holds a copy of the item, because the vector it came from is gone once render
    // returns, before a drag can begin.
    return ::velmora::drag::drag_source(
        std::move(row), ::velmora::drag::SessionDrag{::velmora::drag::SessionDrag::Library{item}}, drag,
        window);
}

gui::Div LibraryPanel::shelf_key(library::Shelf key, const Theme& theme, Cx& cx) const {
    gui::Div body;
    body.id = gui::ElementId("shelf", static_cast<std::uint64_t>(key));
    gui::Style& s = body.style;
    s.flex_none();
    s.align_items = gui::Align::Center;
    s.padding = {theme.spacing(0), theme.spacing(1), theme.spacing(0), theme.spacing(1)};
    s.radii = gui::Corners<float>::all(2);
    s.border_widths = gui::Edges<float>::all(1);
    s.cursor = gui::Cursor::PointingHand;
    s.text.family = std::string(theme.mono_font());
    s.text.size = gui::FontSize::px(theme.text_size(0));
    s.text.wrap = false;
    // The current shelf's key looks sunken and gets no hover or pressed look, as clicking it while
    // the panel is open has no effect.
    if (key == shelf) {
        s.background = theme.well_fill();
        s.border_color = theme.key_border();
        s.text.color = theme.strong_text();
    } else {
        s.background = theme.key_face_fill();
        s.border_color = theme.rule();
        s.text.color = theme.secondary_text();
        s.hover = background_look(theme.hover_fill());
        s.pressed = background_look(theme.well_fill());
    }
    body.child(gui::text(std::string(library::key(key))));
    gui::listeners(body).on_click(
        [weak = cx.weak_entity(), key](const gui::ClickEvent&, gui::EventContext& ec) {
            ec.stop_propagation();
            (void)weak.update(ec.app(), [&](LibraryPanel& p, Cx& pcx) {
                // Choosing the shelf already shown spares a settings write and a redraw. The open
                // test covers a handler that runs once the panel has been collapsed: the click
                // then opens it again.
                if (p.shelf == key && p.open) return;
                p.shelf = key;
                p.open = true;
                // The save has to follow the two assignments, because write_layout reads the
                // panel's fields; the other way round it would store the shelf being left.
                p.write_layout(ec.window().windows());
                pcx.notify();
            });
        });
    return body;
}

}  // namespace velmora::ui
