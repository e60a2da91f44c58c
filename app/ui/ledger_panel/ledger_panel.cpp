/*
 * Draws the session's ledger as a side panel, or as a narrow gutter of ticks while collapsed.
 * LedgerPanel::create ties the panel to the session, the editor and the help mode and loads its
 * width and open flag; after that a change in one of them asks for a redraw, and render rebuilds
 * the element tree from the current state. Collapsing and locating the playhead go out as
 * dispatched actions, while the filter, the selection and the width are set on the panel itself
 * through a weak handle. One visibility test serves both the header's count and the list, so the
 * two agree.
 */
#include "app/ui/ledger_panel/ledger_panel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/settings_store.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "model/editing/editor.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/automation.hpp"
#include "model/session/session.hpp"
#include "model/session/session_event.hpp"

namespace velmora::ui {

namespace {

using gui::px;

// LedgerPanel::shown_width gives the same 14 for the collapsed panel, so a change here needs one
// there too, or the width reported differs from the width drawn.
constexpr float kLedgerGutterWidth = 14;
// The chips' height at the compact, default, large and huge type scales.
constexpr std::array<float, 4> kLedgerChipHeight = {14, 16, 18, 21};
// The kinds that have a filter chip, in kind order: all but Comment.
constexpr std::array<LedgerKind, 4> kLedgerChipKinds = {LedgerKind::Marker, LedgerKind::Revision,
                                                        LedgerKind::Conform, LedgerKind::Delivery};

// Touches the text part of the style alone, so it can be applied before or after the box settings.
// Wrapping is off because a chip has a fixed height, which a second line would overflow.
void ledger_mono(gui::Style& s, const Theme& theme, gui::Rgba colour) {
    s.text.family = std::string(theme.mono_font());
    s.text.size = gui::FontSize::px(theme.text_size(0));
    s.text.color = colour;
    s.text.wrap = false;
}

// A chip's box: its height by the type scale, side padding, a border and rounded corners.
gui::Div ledger_chip_box(const Theme& theme) {
    gui::Div chip;
    gui::Style& s = chip.style;
    s.flex_none();
    s.align_items = gui::Align::Center;
    // The height follows the type scale and not the label, so chips with different words line up
    // in a row.
    s.size.height = px(by_scale(kLedgerChipHeight, theme));
    s.padding.left = s.padding.right = theme.spacing(2);
    s.border_widths = gui::Edges<float>::all(1);
    s.radii = gui::Corners<float>::all(2);
    return chip;
}

// A count of one is the singular case: 0 gives "0 entries", 1 gives "1 entry" and 5 gives "5
// entries".
std::string ledger_count(std::size_t count) {
    return count == 1 ? std::string("1 entry") : fmt::format("{} entries", count);
}

// Moves the window's focus to the panel on a left press, unless it is there already.
void focus_on_press(gui::Div& element, const gui::FocusHandle& focus) {
    auto& on = gui::listeners(element);
    // The focus handle and the key context go on whichever element is drawn, so the gutter and the
    // open panel both carry them.
    on.focus = focus;
    on.actions.add_key_context("LedgerPanel");
    // The capture phase sees the press before the elements inside do, so pressing a row or a chip
    // moves the focus to the panel as well.
    on.on_mouse_down(
        gui::MouseButton::Left,
        [focus](const gui::MouseDownEvent&, gui::EventContext& ec) {
            if (!focus.is_focused(ec.window())) ec.window().focus(focus);
        },
        gui::Phase::Capture);
}

}  // namespace

// The view points at a string literal, so it stays valid for the whole run and needs no copy to be
// kept.
std::string_view ledger_kind_label(LedgerKind kind) {
    switch (kind) {
        case LedgerKind::Marker: return "marker";
        case LedgerKind::Comment: return "comment";
        case LedgerKind::Revision: return "revision";
        case LedgerKind::Conform: return "conform";
        case LedgerKind::Delivery: return "delivery";
    }
    // A value that matches no case reads as a marker, in step with the colour that
    // ledger_kind_colour falls back to.
    return "marker";
}

// Ticks, row chips and filter chips all take their colour from here, so a kind looks the same in
// the gutter, the list and the filter bar.
gui::Rgba ledger_kind_colour(LedgerKind kind, const Theme& theme) {
    switch (kind) {
        case LedgerKind::Marker: return theme.accent();
        case LedgerKind::Comment: return theme.secondary_text();
        case LedgerKind::Revision: return theme.muted_text();
        case LedgerKind::Conform: return theme.warning();
        case LedgerKind::Delivery: return theme.pass();
    }
    return theme.accent();
}

bool ledger_entry_visible(const LedgerEntry& entry, std::optional<LedgerKind> filter) {
    // A filter set to Comment lets nothing through, since the first test has already rejected
    // those entries.
    return entry.kind != LedgerKind::Comment && (!filter || *filter == entry.kind);
}

float ledger_tick_fraction(std::uint64_t position, std::uint64_t length) {
    // A session of no length has no ratio: every tick sits at the top.
    if (length == 0) return 0;
    // Both numbers become doubles before the division, because integer division would give 0 for
    // every position short of the end. An entry past the end, say at 96000 in a session of 48000,
    // has a ratio of 2 and is capped at 1.
    const double ratio = std::min(static_cast<double>(position) / static_cast<double>(length), 1.0);
    // The factor keeps the last 4% of the gutter free, which gives a tick at the very end room for
    // its own height. In a gutter 500 high, position 24000 of 48000 gives 0.48 and sits at 240,
    // and the end sits at 480.
    return static_cast<float>(0.96 * ratio);
}

LedgerPanel LedgerPanel::create(gui::Entity<Session> session, gui::Entity<editing::Editor> editor,
                                gui::Entity<help::HelpMode> help, Cx& cx) {
    LedgerPanel p;
    p.session = std::move(session);
    p.editor = std::move(editor);
    p.help = std::move(help);
    // The generic second parameter lets one closure serve three entities of different types.
    const auto redraw = [](LedgerPanel&, const auto&, Cx& pcx) { pcx.notify(); };
    cx.observe(p.session, redraw).detach();
    cx.observe(p.editor, redraw).detach();
    cx.observe(p.help, redraw).detach();
    cx.subscribe<SessionEvent>(p.session, [](LedgerPanel& self, const gui::Entity<Session>&,
                                             const SessionEvent& event, Cx& pcx) {
          // An open panel lists the ledger itself, so the flag is raised only while collapsed;
          // render turns it into the gutter's light.
          if (self.open || !event.as<SessionEvent::LedgerChanged>()) return;
          self.unseen = true;
          pcx.notify();
      }).detach();
    // The settings are read once, here. From then on the panel's own fields hold the width and the
    // open flag, and resize_to writes the width back.
    const settings::Layout& layout = settings::current(cx.app()).layout;
    p.width = layout.ledger_width;
    p.open = layout.ledger_open;
    return p;
}

void LedgerPanel::resize_to(float proposed, gui::Windows& windows, Cx& cx) {
    const settings::WidthBounds bounds = settings::kLedgerWidth;
    // The finite test comes first because NaN compares false against both bounds, so clamping
    // could not bring it into range. An infinite width takes the fallback too, not the nearest
    // bound. With bounds of 180 and 520, a width of 500 dragged by 40 proposes 540 and ends at
    // 520.
    const float next =
        std::isfinite(proposed) ? std::clamp(proposed, bounds.minimum, bounds.maximum) : bounds.fallback;
    // Dragging on past a bound yields the same clamped width again, so this return spares a
    // settings write and a redraw for each further step.
    if (next == width) return;
    width = next;
    // The closure holds a copy of the new width and changes that one setting, leaving the stored
    // open flag as it was.
    settings::update(windows, [next](settings::Settings& s) { s.layout.ledger_width = next; });
    cx.notify();
}

gui::AnyElement LedgerPanel::render(gui::Window&, Cx& cx) {
    gui::App& app = cx.app();
    const Theme& theme = theme::current(app);
    const Session& s = session.read(app);
    const std::vector<LedgerEntry>& ledger = s.ledger;

    if (!open) {
        gui::Div gutter;
        gutter.id = gui::ElementId("ledger-gutter");
        focus_on_press(gutter, focus);
        gui::Style& g = gutter.style;
        // Relative positioning makes the gutter the box in which the absolute ticks and the light
        // are placed.
        g.position = gui::Position::Relative;
        g.size = {px(kLedgerGutterWidth), gui::Length::full()};
        g.flex_none();
        g.background = theme.panel_fill();
        g.border_widths.left = 1;
        g.border_color = theme.rule();
        g.cursor = gui::Cursor::PointingHand;
        g.hover = background_look(theme.key_face_fill());
        g.pressed = background_look(theme.well_fill());
        const std::uint64_t length = s.length.value;
        for (std::size_t i = 0; i < ledger.size(); ++i) {
            // Comments are the one kind skipped here; the filter is not consulted, so with the
            // filter on Marker the gutter still shows ticks for revisions.
            if (ledger[i].kind == LedgerKind::Comment) continue;
            gui::Div tick;
            tick.id = gui::ElementId("ledger-tick", i);
            tick.style.position = gui::Position::Absolute;
            tick.style.inset.left = px(3);
            tick.style.inset.top = gui::Length::fraction(ledger_tick_fraction(ledger[i].at, length));
            tick.style.size = {px(8), px(2)};
            tick.style.background = ledger_kind_colour(ledger[i].kind, theme);
            gutter.child(std::move(tick));
        }
        if (unseen) {
            gui::Div light = led(theme.on(), theme);
            light.id = gui::ElementId("ledger-unseen");
            light.style.position = gui::Position::Absolute;
            light.style.inset.top = px(4);
            light.style.inset.left = px(3);
            gutter.child(std::move(light));
        }
        // The open flag is not changed here: the click dispatches the same toggle action as the
        // open panel's header and collapse key.
        gui::listeners(gutter).on_click([](const gui::ClickEvent&, gui::EventContext& ec) {
            ec.dispatch_action(actions::ToggleLedger::boxed());
        });
        return help::helpable(std::move(gutter), help,
                              help::HelpSubject::of(help::HelpSubject::Kind::LedgerStrip), theme, app);
    }

    // The basis and the clock are read once per render and used for each row, so the positions in
    // one list share one format.
    const ClockBasis basis = session::basis_of(s);
    const Clock clock = editor.read(app).clock;
    // The header is built before the list and needs the total, hence a separate counting pass with
    // the same test as the rows.
    std::size_t visible = 0;
    for (const LedgerEntry& e : ledger)
        if (ledger_entry_visible(e, filter)) ++visible;

    gui::Div panel = side_panel(gui::ElementId("ledger"), width, DockEdge::Left, theme);
    focus_on_press(panel, focus);

    PanelHeader header{.id = gui::ElementId("ledger-header"), .title = "LEDGER"};
    header.subject(ledger_count(visible));
    header.note(std::string(filter ? ledger_kind_label(*filter) : "all"));
    gui::Div collapse = panel_key(gui::ElementId("ledger-collapse"), "▾", theme);
    // The header around this key toggles on a click too. If the click reached both listeners, the
    // action would go out twice and the second toggle would undo the first.
    dispatch_and_stop(collapse, actions::ToggleLedger::boxed());
    header.control(std::move(collapse));
    gui::Div head = std::move(header).render(theme);
    head.style.cursor = gui::Cursor::PointingHand;
    gui::listeners(head).on_click([](const gui::ClickEvent&, gui::EventContext& ec) {
        ec.dispatch_action(actions::ToggleLedger::boxed());
    });
    panel.child(std::move(head));

    gui::Div filters;
    filters.id = gui::ElementId("ledger-filters");
    filters.style.position = gui::Position::Relative;
    filters.style.flex_none();
    // The chips wrap onto a second line in a narrow panel.
    filters.style.wrap = gui::FlexWrap::Wrap;
    filters.style.gap_x = theme.spacing(1);
    filters.style.gap_y = theme.spacing(1);
    filters.style.padding = gui::Edges<float>::all(theme.spacing(2));
    filters.child(ledger_chip(gui::ElementId("lf-all"), "all", std::nullopt, theme, cx));
    // The kind's number completes each chip's id and keeps them apart; the "all" chip has no kind
    // and so has an id of its own.
    for (const LedgerKind kind : kLedgerChipKinds)
        filters.child(ledger_chip(gui::ElementId("lf", static_cast<std::uint64_t>(kind)),
                                  ledger_kind_label(kind), kind, theme, cx));
    panel.child(help::helpable(std::move(filters), help,
                               help::HelpSubject::of(help::HelpSubject::Kind::LedgerFilter), theme, app));

    gui::Div list;
    list.id = gui::ElementId("ledger-list");
    list.style.position = gui::Position::Relative;
    list.style.direction = gui::FlexDirection::Column;
    list.style.flex_1();
    // A zero minimum lets the list shrink below the height of its rows, so a long ledger scrolls
    // inside the panel instead of stretching it.
    list.style.min_size.height = px(0);
    list.style.overflow_y = gui::Overflow::Scroll;
    const auto weak = cx.weak_entity();
    // The index counts the whole ledger, hidden entries included. For a marker, a comment and a
    // revision the rows get 0 and 2, so a row's id and the selection keep their meaning when the
    // filter changes.
    for (std::size_t i = 0; i < ledger.size(); ++i) {
        const LedgerEntry& entry = ledger[i];
        if (!ledger_entry_visible(entry, filter)) continue;
        const gui::Rgba colour = ledger_kind_colour(entry.kind, theme);
        gui::Div row;
        row.id = gui::ElementId(fmt::format("ledger-entry-{}", i));
        row.style.flex_none();
        row.style.align_items = gui::Align::Center;
        row.style.gap_x = theme.spacing(2);
        row.style.padding = {theme.spacing(2), theme.spacing(2), theme.spacing(2), theme.spacing(2)};
        row.style.border_widths.bottom = 1;
        row.style.border_color = theme.well_fill();
        row.style.cursor = gui::Cursor::PointingHand;
        // An empty selection equals no index, so no row is highlighted while it is empty.
        if (selected == i) row.style.background = theme.well_fill();

        gui::Div words;
        words.style.direction = gui::FlexDirection::Column;
        words.style.flex_1();
        // Lets the words give way to the chip, so that long entry text wraps instead of pushing
        // the chip out of the row.
        words.style.min_size.width = px(0);
        gui::Div at;
        ledger_mono(at.style, theme, theme.secondary_text());
        at.child(gui::text(clock.format(Samples{entry.at}, basis)));
        words.child(std::move(at));
        gui::Div text;
        text.style.text.size = gui::FontSize::px(theme.text_size(2));
        text.style.text.color = theme.strong_text();
        text.child(gui::text(entry.text));
        words.child(std::move(text));
        row.child(std::move(words));

        gui::Div chip = ledger_chip_box(theme);
        chip.style.border_color = colour;
        ledger_mono(chip.style, theme, colour);
        chip.child(gui::text(std::string(ledger_kind_label(entry.kind))));
        row.child(std::move(chip));

        // The position is copied into the closure, which runs after this render, when a reference
        // into the session's ledger might no longer hold.
        gui::listeners(row).on_click([weak, i, at = entry.at](const gui::ClickEvent&, gui::EventContext& ec) {
            (void)weak.update(ec.app(), [&](LedgerPanel& p, Cx& pcx) {
                p.selected = i;
                pcx.notify();
            });
            // The dispatch sits outside the update, so the panel is not being modified while the
            // action is handled.
            actions::LocatePlayhead locate;
            locate.at = Samples{at};
            ec.dispatch_action(gui::boxed(locate));
        });
        list.child(std::move(row));
    }
    panel.child(help::helpable(std::move(list), help, help::HelpSubject::of(help::HelpSubject::Kind::Ledger),
                               theme, app));

    panel.child(resize_handle(gui::ElementId("ledger"), ResizeEdge::Left, theme,
                              [weak](float change, gui::EventContext& ec) {
                                  (void)weak.update(ec.app(), [&](LedgerPanel& p, Cx& pcx) {
                                      // The change is added to the width at the time of the call,
                                      // not to the one drawn, so successive steps build on each
                                      // other.
                                      p.resize_to(p.width + change, ec.window().windows(), pcx);
                                  });
                              }));
    return panel;
}

gui::Div LedgerPanel::ledger_chip(gui::ElementId id, std::string_view label, std::optional<LedgerKind> kind,
                                  const Theme& theme, Cx& cx) const {
    gui::Div chip = ledger_chip_box(theme);
    chip.id = std::move(id);
    gui::Style& s = chip.style;
    s.cursor = gui::Cursor::PointingHand;
    // Two empty optionals compare equal, which is what marks the "all" chip as chosen when there
    // is no filter.
    const bool chosen = filter == kind;
    if (chosen) {
        // Choosing a chip moves the kind's colour from its text to its fill. The "all" chip has no
        // kind colour and takes the well fill instead.
        const gui::Rgba fill = kind ? ledger_kind_colour(*kind, theme) : theme.well_fill();
        s.background = fill;
        s.border_color = kind ? fill : theme.key_border();
        ledger_mono(s, theme, theme.text_on_colour());
    } else {
        s.background = theme.key_face_fill();
        s.border_color = theme.rule();
        ledger_mono(s, theme, kind ? ledger_kind_colour(*kind, theme) : theme.secondary_text());
        s.hover = background_look(theme.hover_fill());
        s.pressed = background_look(theme.well_fill());
    }
    chip.child(gui::text(std::string(label)));
    gui::listeners(chip).on_click(
        [weak = cx.weak_entity(), kind](const gui::ClickEvent&, gui::EventContext& ec) {
            ec.stop_propagation();
            (void)weak.update(ec.app(), [&](LedgerPanel& p, Cx& pcx) {
                // Clicking the chosen chip again changes nothing; it does not switch the filter
                // off. The "all" chip does that.
                if (p.filter == kind) return;
                p.filter = kind;
                pcx.notify();
            });
        });
    return chip;
}

}  // namespace velmora::ui
