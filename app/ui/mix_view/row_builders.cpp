/*
 * Turns session data and prepared lists into small styled elements, which the caller then places
 * in its own layout. Sends take two steps: send_entries reads the session into a flat list, and
 * send_rows draws that list and hooks up the gestures. The listeners hold copied ids, indexes or
 * names and dispatch actions, so nothing here changes the session directly. A send is known by its
 * position in the track's list, so entries have to be read again after that list changes. The
 * remaining builders draw what they are given, in the order given.
 */
#include "app/ui/mix_view/row_builders.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/track_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/mix_view/controls.hpp"
#include "app/ui/widgets/overlays.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "gui/core/window.hpp"
#include "model/help/help_subject.hpp"
#include "model/session/session.hpp"

namespace velmora::ui::mix_view {

namespace {

// Compact, default, large, huge.
constexpr std::array<float, 4> kSendRowHeights{12, 14, 16, 18};
// Each height stays below the send row's at the same scale step, 8 in a row of 12 up to 12 in a
// row of 18, so the swatch fits inside its row.
constexpr std::array<float, 4> kSwatchHeights{8, 9, 10, 12};
constexpr std::array<float, 4> kSlotHeights{14, 16, 18, 21};

// Mono text at the first text step.
void mono_small(gui::Style& s, const Theme& theme, gui::Rgba colour) {
    s.text.family = std::string(theme.mono_font());
    s.text.size = gui::FontSize::px(theme.text_size(0));
    s.text.color = colour;
    s.text.wrap = false;
}

// Doesn't shrink, so in a send row the level and the "P" keep their full width while the target
// name beside them gives way.
gui::Div fixed_text(std::string text) {
    gui::Div d;
    d.style.flex_none();
    d.child(gui::text(std::move(text)));
    return d;
}

// Fills the two fields that the send actions share. It works for any default-constructible action
// with `track` and `send` members; further fields, such as the nudge step, are set by the caller.
template <class A>
A on_send(TrackId track, std::size_t index) {
    A a;
    a.track = track;
    a.send = index;
    return a;
}

}  // namespace

// One entry per send, in the track's order, disabled ones included. A track that the session
// doesn't know gives an empty list.
std::vector<SendEntry> send_entries(const Session& session, TrackId track, const Theme& theme) {
    std::vector<SendEntry> out;
    const Track* t = session.track(track);
    if (t == nullptr) return out;
    for (std::size_t i = 0; i < t->sends.size(); ++i) {
        const routing::TrackSend& send = t->sends[i];
        // Null when the session has no track under the target id. The entry is still made, without
        // a colour, and its row falls back to a faint swatch.
        const Track* to = session.track(send.to);
        SendEntry e;
        e.level = send_level_text(send.level_db);
        e.target = session.output_label(routing::TrackOutput::track(send.to));
        // The position in the track's full send list, which is what the actions address. Dropping
        // entries must not renumber it: with the first send hidden, the second would still have to
        // be 1.
        e.index = i;
        e.enabled = send.enabled;
        e.pre_fader = send.tap == routing::SendTap::Pre;
        if (to != nullptr) e.colour = theme.track(static_cast<std::uint32_t>(to->color_ix));
        out.push_back(std::move(e));
    }
    return out;
}

// Left click toggles the send, right press toggles its tap between pre and post fader, and
// scrolling nudges its level.
std::vector<gui::Div> send_rows(TrackId track, const std::vector<SendEntry>& entries, const Theme& theme,
                                const gui::Entity<help::HelpMode>& help, gui::App& app) {
    std::vector<gui::Div> rows;
    rows.reserve(entries.size());
    for (const SendEntry& e : entries) {
        gui::Div row;
        // Packs track and position into one number, a block of 64 per track: send 2 of track 3
        // gets 3 * 64 + 2 = 194.
        row.id = gui::ElementId("send", track * 64 + e.index);
        gui::Style& s = row.style;
        s.flex_none();
        s.size.height = gui::px(by_scale(kSendRowHeights, theme));
        s.align_items = gui::Align::Center;
        s.gap_x = theme.spacing(0);
        s.padding.left = theme.spacing(1);
        s.padding.right = theme.spacing(1);
        s.radii = gui::Corners<float>::all(2);
        s.background = theme.canvas();
        s.hover = background_look(theme.panel());
        s.pressed = background_look(theme.rule());
        s.cursor = gui::Cursor::PointingHand;
        // A disabled send shows in fainter text, but its swatch keeps the target's colour.
        mono_small(s, theme, e.enabled ? theme.ink_muted() : theme.ink_faint());

        gui::Div swatch;
        swatch.style.flex_none();
        swatch.style.size = {gui::px(3), gui::px(by_scale(kSwatchHeights, theme))};
        swatch.style.radii = gui::Corners<float>::all(1);
        swatch.style.background = e.colour.value_or(theme.ink_faint());
        row.child(std::move(swatch));

        gui::Div label;
        label.style.flex_1();
        // A flex item doesn't normally shrink below its content. The zero minimum lets a long
        // target name be cut off at its end rather than push the level out of the strip.
        label.style.min_size.width = gui::px(0);
        label.style.overflow_x = gui::Overflow::Hidden;
        label.style.text.truncate = gui::Truncate::End;
        label.child(gui::text(e.target));
        row.child(std::move(label));
        if (e.pre_fader) {
            gui::Div pre = fixed_text("P");
            pre.style.text.color = theme.target();
            row.child(std::move(pre));
        }
        row.child(fixed_text(e.level));

        auto& on = gui::listeners(row);
        // The index is copied into the listener: `e` refers to the caller's list, which may be
        // gone by the time the click comes.
        on.on_click([track, index = e.index](const gui::ClickEvent&, gui::EventContext& ec) {
            ec.stop_propagation();
            ec.dispatch_action(gui::boxed(on_send<actions::ToggleTrackSend>(track, index)));
        });
        on.on_mouse_down(gui::MouseButton::Right, [track, index = e.index](const gui::MouseDownEvent&,
                                                                           gui::EventContext& ec) {
            // Stops the press here, so that a right-press handler on an enclosing element doesn't
            // act on it as well.
            ec.stop_propagation();
            ec.dispatch_action(gui::boxed(on_send<actions::ToggleTrackSendTap>(track, index)));
        });
        on_nudge_scroll(row, [track, index = e.index](float step) {
            auto nudge = on_send<actions::NudgeTrackSendLevel>(track, index);
            nudge.step = step;
            return gui::boxed(nudge);
        });
        rows.push_back(
            help::helpable(std::move(row), help, help::HelpSubject::send(track, e.index), theme, app));
    }
    return rows;
}

// The first slot doubles as the overflow note: a count of 3 with an overflow of 2 gives "+2 more",
// "—", "—". With a count of 0 the result is empty whatever the overflow.
std::vector<gui::Div> empty_device_slots(std::size_t count, std::size_t overflow, const Theme& theme) {
    std::vector<gui::Div> slots;
    slots.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        gui::Div slot;
        slot.style.flex_none();
        slot.style.size.height = gui::px(by_scale(kSlotHeights, theme));
        slot.style.align_items = gui::Align::Center;
        slot.style.justify = gui::Justify::Center;
        slot.style.padding.left = theme.spacing(1);
        slot.style.padding.right = theme.spacing(1);
        slot.style.radii = gui::Corners<float>::all(2);
        slot.style.background = theme.canvas();
        mono_small(slot.style, theme, theme.ink_faint());
        slot.child(gui::text(i == 0 && overflow > 0 ? fmt::format("+{} more", overflow) : std::string("—")));
        slots.push_back(std::move(slot));
    }
    return slots;
}

// Gives one cell per role, in order and without skipping any, because the routing panel matches
// cells to matrix columns by position alone.
std::vector<gui::Div> routing_header_cells(const std::vector<routing::ChannelRole>& roles,
                                           const Theme& theme) {
    std::vector<gui::Div> cells;
    cells.reserve(roles.size());
    for (const routing::ChannelRole& role : roles) {
        gui::Div cell;
        cell.style.flex_none();
        cell.style.size.width = gui::px(20);
        cell.style.justify = gui::Justify::Center;
        mono_small(cell.style, theme, theme.ink_faint());
        cell.child(gui::text(role.label()));
        cells.push_back(std::move(cell));
    }
    return cells;
}

std::vector<gui::Div> banner_rows(const std::vector<Banner>& banners, const Theme& theme) {
    std::vector<gui::Div> rows;
    rows.reserve(banners.size());
    for (const Banner& b : banners) {
        gui::Div row;
        // The id comes from the banner itself, so banners shown together need different ids.
        row.id = gui::ElementId(b.id);
        row.style.flex_none();
        row.style.align_items = gui::Align::Center;
        row.style.gap_x = theme.spacing(1);
        row.style.text.color = theme.ink();
        row.child(led(theme.target(), theme));
        row.child(fixed_text(b.text));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<gui::Div> midi_source_rows(const std::vector<MidiSourceEntry>& sources,
                                       const std::vector<std::string>& enabled, const Theme& theme) {
    std::vector<gui::Div> rows;
    rows.reserve(sources.size());
    for (const MidiSourceEntry& source : sources) {
        // Matched by name, as the toggle below is, while the element ids use the source's id. Two
        // sources with the same name therefore light together and name the same port.
        const bool lit = std::ranges::find(enabled, source.name) != enabled.end();
        gui::Div row;
        row.id = gui::ElementId("midi-source", source.id);
        row.style.flex_none();
        row.style.align_items = gui::Align::Center;
        row.style.gap_x = theme.spacing(1);
        row.child(silk(source.name, theme));
        gui::Div ctrl = key(gui::ElementId("midi-surface", source.id), theme);
        ctrl.child(gui::text("CTRL"));
        // Overrides the colours that the key was built with; an unlit key keeps them.
        if (lit) {
            ctrl.style.background = theme.canvas();
            ctrl.style.text.color = theme.ink();
        }
        actions::ToggleControlSurface toggle;
        toggle.port = source.name;
        gui::listeners(ctrl).on_click(
            [toggle = std::move(toggle)](const gui::ClickEvent&, gui::EventContext& ec) {
                ec.dispatch_action(gui::boxed(toggle));
            });
        row.child(std::move(ctrl));
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace velmora::ui::mix_view
