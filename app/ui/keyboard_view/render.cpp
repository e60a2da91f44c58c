// The keyboard window's element tree: the title strip with the octave keys and the status
// badge, the piano, the computer-key legend and the list of sounding notes.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/keyboard_view/keyboard_view.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "base/error.hpp"
#include "model/live/live_input.hpp"

namespace velmora::ui {

namespace {

using live::KeyboardBinding;
using live::KeyboardMap;
using live::LiveInput;
using View = gui::WeakEntity<KeyboardView>;
using Cx = KeyboardView::Cx;

// The sizes that follow the type scale, in the order compact, default, large, huge.
struct KeyboardSizes {
    float piano_height;
    float accidental_height;
    // A minimum, like octave_box_width, while the two heights above are fixed: wider text may
    // still widen the badge.
    float badge_width;
    float octave_box_width;
};

// The type scale's numeric value picks the row, so the values must run from 0 to 3 in the order of
// the table. Value 1 gives a piano 228 pixels high with accidentals of 116. A further scale needs
// a row of its own, or the index leaves the array.
KeyboardSizes sizes_for(const Theme& theme) {
    static constexpr std::array<KeyboardSizes, 4> kSizes{{
        {201, 102, 26, 42},
        {228, 116, 30, 48},
        {262, 133, 35, 55},
        {301, 153, 40, 63},
    }};
    return kSizes[static_cast<std::size_t>(theme.type_scale())];
}

// The remainder by 12 is the place within an octave counted from C, and the five listed places are
// the black keys. Semitone 61 leaves 1, C sharp, and is accidental; 64 leaves 4, E, and is
// natural.
bool is_accidental(std::uint8_t semitone) {
    switch (semitone % 12) {
        case 1:
        case 3:
        case 6:
        case 8:
        case 10: return true;
        default: return false;
    }
}

// Changes only the text style, so it can be applied to a div that already has its box, as the
// octave box and the badges do. Children that set no text style of their own take this one.
void mono(gui::Div& div, const Theme& theme, gui::Rgba colour) {
    div.style.text.family = std::string(theme.mono_font());
    div.style.text.size = gui::FontSize::px(theme.text_size(2));
    div.style.text.color = colour;
}

gui::Div mono_text(std::string text, const Theme& theme, gui::Rgba colour) {
    gui::Div d;
    mono(d, theme, colour);
    d.child(gui::text(std::move(text)));
    return d;
}

gui::Div row(float gap) {
    gui::Div r;
    r.style.direction = gui::FlexDirection::Row;
    r.style.align_items = gui::Align::Center;
    r.style.gap_x = gap;
    return r;
}

// What a render reads from the live input.
struct Reading {
    // A placeholder until read() stores the live input's octave.
    std::int8_t octave = 4;
    std::vector<KeyboardBinding> bindings;
    std::vector<Pitch> held;        // in the live input's order
    std::vector<std::string> rows;  // "{source} · {note}"
};

// Copies what one render needs, so the pieces drawn from it agree with each other and do not go
// back to the live input.
Reading read(const LiveInput& input) {
    Reading r;
    r.octave = input.octave();
    // Walks the computer-key row in its own order, which bindings therefore keep. A key with no
    // binding at this octave is left out, so there may be fewer bindings than keys.
    for (const char key : KeyboardMap::row)
        if (auto b = KeyboardMap::binding(r.octave, std::string_view(&key, 1))) r.bindings.push_back(*b);
    // Entries are not merged by pitch: if two sources hold the same pitch, it gives two rows and
    // counts as two held notes in the status badge, while the piano lights one key. held and rows
    // grow together and stay the same length.
    for (const auto& [key, note] : input.held()) {
        r.held.push_back(note.pitch);
        // Stays when no listed source has the id of the held note, so the note still gets a row.
        std::string source = "unknown input";
        for (const live::InputSource& s : input.sources())
            if (s.id == key.first) source = s.name;
        r.rows.push_back(fmt::format("{} \u00b7 {}", source, live::PianoKey{note.pitch}.label()));
    }
    return r;
}

// Takes the first and last bindings in row order, so the label is a low-to-high range only as long
// as the row runs upward. The dash covers an octave at which no key is bound; front() and back()
// need at least one element.
std::string range_label(const Reading& r) {
    if (r.bindings.empty()) return "\u2014";
    return r.bindings.front().label() + "\u2013" + r.bindings.back().label();
}

std::string status_text(std::size_t held) {
    if (held == 0) return "Ready";
    if (held == 1) return "1 note held";
    return fmt::format("{} notes held", held);
}

// The bindings compare by whole semitone, so a pitch with a cents offset gets no letter. The
// capital is made by shifting within the character set, 'k' to 'K', which needs the row's keys to
// be lower-case letters.
std::optional<std::string> letter_for(const Reading& r, Pitch pitch) {
    if (pitch.cents != 0) return std::nullopt;
    for (const KeyboardBinding& b : r.bindings)
        if (b.pitch == pitch.semitone) return std::string(1, static_cast<char>(b.key.front() - 'a' + 'A'));
    return std::nullopt;
}

bool is_held(const Reading& r, Pitch pitch) { return std::ranges::find(r.held, pitch) != r.held.end(); }

// ---- header

gui::Div octave_controls(const Reading& r, const Theme& theme, const KeyboardSizes& sizes) {
    // The two keys only dispatch octave actions, and the box between them shows the octave that
    // was read. The new number appears when the live input changes and the view is drawn again.
    gui::Div controls = row(theme.spacing(1));
    controls.child(silk("OCTAVE", theme));
    gui::Div down = key(gui::ElementId("keyboard-octave-down"), theme);
    down.child(gui::text("\u2212"));
    dispatch_and_stop(down, actions::KeyboardOctaveDown::boxed());
    controls.child(std::move(down));

    gui::Div box;
    box.id = gui::ElementId("keyboard-octave-box");
    box.style.min_size.width = gui::px(sizes.octave_box_width);
    box.style.size.height = gui::px(theme.text_size(2) + 2 * theme.spacing(3));
    box.style.align_items = gui::Align::Center;
    box.style.justify = gui::Justify::Center;
    box.style.background = theme.canvas();
    box.style.border_widths = gui::Edges<float>::all(1);
    box.style.border_color = theme.rule();
    mono(box, theme, theme.ink());
    // The octave is a signed 8-bit integer, which fmt prints as a number and not as a character: 4
    // gives "C4".
    box.child(gui::text(fmt::format("C{}", r.octave)));
    controls.child(std::move(box));

    gui::Div up = key(gui::ElementId("keyboard-octave-up"), theme);
    up.child(gui::text("+"));
    dispatch_and_stop(up, actions::KeyboardOctaveUp::boxed());
    controls.child(std::move(up));
    return controls;
}

gui::Div status_badge(const Reading& r, const Theme& theme) {
    // Background and ink are chosen by the same flag and must change together, so that the text
    // stays legible on the accent colour.
    const bool any = !r.held.empty();
    gui::Div badge;
    badge.id = gui::ElementId("keyboard-status");
    badge.style.padding = {theme.spacing(1), theme.spacing(3), theme.spacing(1), theme.spacing(3)};
    badge.style.radii = gui::Corners<float>::all(2);
    badge.style.background = any ? theme.accent() : theme.panel();
    mono(badge, theme, any ? theme.ink_on_accent() : theme.ink_muted());
    badge.child(gui::text(status_text(r.held.size())));
    return badge;
}

gui::Div header(const Reading& r, const Theme& theme, const KeyboardSizes& sizes) {
    gui::Div strip = row(0);
    strip.style.justify = gui::Justify::SpaceBetween;
    strip.style.flex_none();

    gui::Div titles;
    titles.style.direction = gui::FlexDirection::Column;
    titles.style.gap_y = theme.spacing(0);
    gui::Div title;
    title.style.text.family = std::string(theme.ui_font());
    title.style.text.size = gui::FontSize::px(theme.text_size(4));
    title.style.text.color = theme.ink();
    title.child(gui::text("Keyboard"));
    titles.child(std::move(title));
    titles.child(silk("FOCUS THIS WINDOW TO PLAY", theme));
    strip.child(std::move(titles));

    gui::Div right = row(theme.spacing(3));
    right.child(octave_controls(r, theme, sizes));
    right.child(status_badge(r, theme));
    strip.child(std::move(right));
    return strip;
}

// ---- piano

gui::Div letter_badge(const std::string& letter, bool held, gui::Rgba ink, const Theme& theme,
                      const KeyboardSizes& sizes, std::uint8_t semitone) {
    gui::Div badge;
    // The semitone keeps the id unique among the letters shown. Only natural keys use this badge;
    // accidentals draw their letter as plain text.
    badge.id = gui::ElementId("keyboard-key-letter", semitone);
    badge.style.align_self = gui::Align::Center;
    badge.style.min_size.width = gui::px(sizes.badge_width);
    badge.style.size.height = gui::px(theme.text_size(3) + 2 * theme.spacing(1));
    badge.style.padding.left = theme.spacing(1);
    badge.style.padding.right = theme.spacing(1);
    badge.style.align_items = gui::Align::Center;
    badge.style.justify = gui::Justify::Center;
    badge.style.radii = gui::Corners<float>::all(2);
    badge.style.border_widths = gui::Edges<float>::all(1);
    badge.style.background = held ? gui::with_alpha_scaled(theme.accent(), 0.78f) : theme.canvas();
    badge.style.border_color = held ? theme.accent() : theme.rule();
    mono(badge, theme, ink);
    badge.child(gui::text(letter));
    return badge;
}

gui::Div natural_key(KeyboardView& view, const Reading& r, Pitch pitch, const Theme& theme,
                     const KeyboardSizes& sizes, Cx& cx) {
    // Held state, fill, border and ink are worked out afresh in each render; the key stores
    // nothing between frames.
    const bool held = is_held(r, pitch);
    const gui::Rgba ink = held ? theme.ink_on_accent() : theme.raised_ink();
    gui::Div k;
    k.id = gui::ElementId("keyboard-natural", pitch.semitone);
    k.style.position = gui::Position::Relative;
    // Naturals share the width of their row equally. The placing of the accidentals in piano()
    // counts on that, so a natural of another width would shift them off the seams.
    k.style.flex_1();
    k.style.size.height = gui::Length::full();
    k.style.direction = gui::FlexDirection::Column;
    k.style.justify = gui::Justify::SpaceBetween;
    k.style.padding = gui::Edges<float>::all(theme.spacing(3));
    k.style.border_widths = gui::Edges<float>::all(1);
    k.style.background = held ? theme.accent() : theme.raised();
    k.style.border_color = held ? theme.accent() : theme.raised_edge();
    mono(k, theme, ink);
    gui::Div name = silk(live::PianoKey{pitch}.label(), theme);
    // Replaces the label's colour after silk() has built it, so the name follows the key's ink
    // when the key is held.
    name.style.text.color = ink;
    k.child(std::move(name));
    if (const auto letter = letter_for(r, pitch))
        k.child(letter_badge(*letter, held, ink, theme, sizes, pitch.semitone));
    add_edges(k, edge_raised(theme));
    view.playable_piano_key(k, pitch, cx);
    return k;
}

gui::Div accidental_key(KeyboardView& view, const Reading& r, Pitch pitch, float left, const Theme& theme,
                        const KeyboardSizes& sizes, Cx& cx) {
    const bool held = is_held(r, pitch);
    gui::Div k;
    k.id = gui::ElementId("keyboard-accidental", pitch.semitone);
    // Taken out of the flow, so an accidental lies over the naturals without pushing them aside.
    // Its left edge and width are fractions of the piano and follow the window's width, while its
    // height is in pixels.
    k.style.position = gui::Position::Absolute;
    k.style.inset.top = gui::px(0);
    k.style.inset.left = gui::fraction(left);
    // The width 0.044 is tied to the 0.022 in piano(), which is half of it and centres the key on
    // its seam. Change both together.
    k.style.size = {gui::fraction(0.044f), gui::px(sizes.accidental_height)};
    k.style.border_widths = gui::Edges<float>::all(1);
    k.style.direction = gui::FlexDirection::Column;
    k.style.justify = gui::Justify::SpaceBetween;
    k.style.align_items = gui::Align::Center;
    k.style.padding = gui::Edges<float>::all(theme.spacing(1));
    k.style.background = held ? theme.accent() : theme.inverse();
    k.style.border_color = held ? theme.accent() : theme.rule();
    k.style.block_mouse = true;  // a press here never reaches the natural beneath
    mono(k, theme, theme.ink_on_accent());
    k.child(gui::text(live::PianoKey{pitch}.label()));
    if (const auto letter = letter_for(r, pitch)) k.child(gui::text(*letter));
    add_edges(k, edge_raised(theme));
    view.playable_piano_key(k, pitch, cx);
    return k;
}

gui::Div piano(KeyboardView& view, const Reading& r, const Theme& theme, const KeyboardSizes& sizes, Cx& cx) {
    gui::Div p;
    p.id = gui::ElementId("keyboard-piano");
    p.style.position = gui::Position::Relative;
    p.style.flex_none();
    p.style.size = {gui::Length::full(), gui::px(sizes.piano_height)};
    p.style.padding = gui::Edges<float>::all(1);
    p.style.radii = gui::Corners<float>::all(3);
    p.style.background = theme.rule();

    std::vector<Pitch> naturals;
    std::vector<Pitch> accidentals;
    for (const live::PianoKey& key : KeyboardMap::piano_keys(r.octave)) {
        // Checked before the pitch is sorted into either list, so no key beyond the MIDI range of
        // 0 to 127 is drawn or made playable.
        invariant(key.pitch.semitone <= 127, "piano display pitch is in range");
        (is_accidental(key.pitch.semitone) ? accidentals : naturals).push_back(key.pitch);
    }
    gui::Div whites;
    whites.style.size_full();
    whites.style.gap_x = 1;
    whites.style.gap_y = 1;
    // The naturals go in first and the accidentals after them, so the accidentals are painted on
    // top.
    for (const Pitch pitch : naturals) whites.child(natural_key(view, r, pitch, theme, sizes, cx));
    p.child(std::move(whites));

    const auto count = static_cast<float>(naturals.size());
    for (const Pitch pitch : accidentals) {
        // The number of naturals lower than this accidental is also the number of equal key widths
        // to its left, so below / count is the seam it sits on. With 21 naturals from C, the first
        // C sharp has one below: 1 / 21 is about 0.048, less 0.022 gives a left edge near 0.026.
        const auto below = static_cast<float>(
            std::ranges::count_if(naturals, [&](Pitch n) { return n.semitone < pitch.semitone; }));
        // An accidental with no natural below it would start at -0.022, outside the piano; the
        // lower bound puts it at the left edge.
        const float left = std::max(below / count - 0.022f, 0.0f);
        p.child(accidental_key(view, r, pitch, left, theme, sizes, cx));
    }
    return p;
}

// ---- footer and the sounding notes

gui::Div footer(const Reading& r, const Theme& theme) {
    gui::Div f = row(theme.spacing(3));
    f.style.justify = gui::Justify::SpaceBetween;
    f.style.flex_none();
    f.style.padding = {theme.spacing(1), theme.spacing(3), theme.spacing(1), theme.spacing(3)};
    f.style.background = theme.panel();
    f.style.border_widths = gui::Edges<float>::all(1);
    f.style.border_color = theme.rule();
    // The letters A to K are fixed text, while the range after them is read from the current
    // bindings and moves with the octave.
    gui::Div hint = silk(fmt::format("A\u2013K PLAYS {} \u00b7 Z / X SHIFTS OCTAVE", range_label(r)), theme);
    hint.id = gui::ElementId("keyboard-hint");
    f.child(std::move(hint));
    gui::Div how = mono_text("Click or drag across keys to play", theme, theme.ink_muted());
    // Fills the rest of the strip and may shrink to nothing, so in a narrow window this sentence
    // gives way before the hint does. Its text sits at the right end.
    how.style.grow = 1;
    how.style.shrink = 1;
    how.style.min_size.width = gui::px(0);
    how.style.justify = gui::Justify::End;
    f.child(std::move(how));
    return f;
}

gui::Div active_notes(const Reading& r, const Theme& theme) {
    gui::Div list;
    list.id = gui::ElementId("keyboard-active-notes");
    list.style.direction = gui::FlexDirection::Column;
    list.style.flex_1();
    // Without a zero minimum height the list would be as tall as its rows and push past the
    // window; with it the list keeps to the space left over and scrolls.
    list.style.min_size.height = gui::px(0);
    list.style.overflow_y = gui::Overflow::Scroll;
    list.style.gap_y = theme.spacing(1);
    list.style.padding = gui::Edges<float>::all(theme.spacing(4));
    list.style.background = theme.panel();
    list.style.border_widths = gui::Edges<float>::all(1);
    list.style.border_color = theme.rule();

    gui::Div head = row(0);
    head.style.justify = gui::Justify::SpaceBetween;
    head.child(silk("ACTIVE INPUT", theme));
    head.child(silk("MIDI + COMPUTER KEYS", theme));
    list.child(std::move(head));
    for (const std::string& text : r.rows) list.child(mono_text(text, theme, theme.ink_muted()));
    // Tests the rows, which match the held notes one for one, so this line appears exactly when
    // the status badge reads "Ready".
    if (r.rows.empty()) {
        gui::Div empty =
            mono_text("Nothing is sounding. Play a key or use a MIDI device.", theme, theme.ink_faint());
        empty.style.padding.top = theme.spacing(1);
        list.child(std::move(empty));
    }
    return list;
}

// ---- the root's listeners and handlers

template <class A, class F>
void answer(gui::DispatchNode& node, const View& view, F f) {
    // Registers f for actions of type A and runs it on the view while the view exists. The closure
    // is not mutable, so f must be callable as const; a lambda that changes its own captures would
    // not compile.
    node.on_action<A>([view, f = std::move(f)](const A& action, gui::ActionEvent& event) {
        (void)view.update(event.app(), [&](KeyboardView& v, Cx& cx) { f(v, action, cx); });
    });
}

// The result of the shift is dropped, so a step that is refused is not reported here. The redraw
// comes from the observer set up in create, not from this function.
void octave_step(KeyboardView& v, std::int32_t delta, Cx& cx) {
    v.live_input.update(cx.app(),
                        [&](LiveInput& l, LiveInput::Cx& lcx) { (void)l.shift_keyboard_octave(delta, lcx); });
}

// Gives the root the view's focus handle, so key events reach these listeners while the view has
// the focus. Render builds a new root each time and wires it again; the closures therefore hold
// the view weakly and keep no state of their own.
void wire_root(gui::Div& root, KeyboardView& view, Cx& cx) {
    gui::Listeners& on = gui::listeners(root);
    on.focus = view.focus_handle;
    on.actions.add_key_context("KeyboardWindow");
    const View weak = cx.weak_entity();
    on.key_down.push_back(
        {gui::Phase::Bubble, std::nullopt, [weak](const gui::KeyDownEvent& e, gui::EventContext& ec) {
             (void)weak.update(ec.app(), [&](KeyboardView& v, Cx& vcx) {
                 // Stops the event only when the row took the key. Others, such as a press with
                 // Control, travel on.
                 if (v.key_down(e, ec.window(), vcx)) ec.stop_propagation();
             });
         }});
    on.key_up.push_back(
        {gui::Phase::Bubble, std::nullopt, [weak](const gui::KeyUpEvent& e, gui::EventContext& ec) {
             (void)weak.update(ec.app(), [&](KeyboardView& v, Cx& vcx) {
                 if (v.key_up(e, ec.window(), vcx)) ec.stop_propagation();
             });
         }});
    on.on_mouse_down(gui::MouseButton::Left, [weak](const gui::MouseDownEvent&, gui::EventContext& ec) {
        (void)weak.update(ec.app(), [&](KeyboardView& v, Cx&) {
            // A press on the bare background also brings the focus back, since the computer keys
            // play only while the view has it.
            if (!v.focus_handle.is_focused(ec.window())) ec.window().focus(v.focus_handle);
        });
    });
    // The end of the path that begins in send_note: computer keys and piano keys both arrive here
    // as actions, and this handler alone passes them to the live input. Without it the keys would
    // still be taken but nothing would sound.
    answer<actions::SetKeyboardNote>(
        on.actions, weak, [](KeyboardView& v, const actions::SetKeyboardNote& a, Cx& vcx) {
            v.live_input.update(vcx.app(), [&](LiveInput& l, LiveInput::Cx& lcx) {
                (void)l.set_keyboard_note(a.key, a.pressed, lcx);
            });
        });
    answer<actions::KeyboardOctaveUp>(on.actions, weak,
                                      [](KeyboardView& v, const auto&, Cx& vcx) { octave_step(v, 1, vcx); });
    answer<actions::KeyboardOctaveDown>(
        on.actions, weak, [](KeyboardView& v, const auto&, Cx& vcx) { octave_step(v, -1, vcx); });
    // The keyboard window has no transport: recording is the opening project window's.
    answer<actions::ToggleRecord>(on.actions, weak, [](KeyboardView& v, const auto&, Cx&) {
        (void)v.opener.dispatch_action(actions::ToggleRecord::boxed());
    });
}

}  // namespace

gui::AnyElement KeyboardView::render(gui::Window&, Cx& cx) {
    const Theme& theme = theme::current(cx.app());
    const KeyboardSizes sizes = sizes_for(theme);
    // Read once and handed to every piece below, so the badge, the lit keys and the list of notes
    // describe the same moment.
    const Reading r = read(live_input.read(cx.app()));

    gui::Div root;
    root.id = gui::ElementId("keyboard-window");
    root.style.size_full();
    root.style.direction = gui::FlexDirection::Column;
    root.style.gap_y = theme.spacing(5);
    root.style.padding = gui::Edges<float>::all(theme.spacing(5));
    root.style.background = theme.canvas();
    root.style.text.family = std::string(theme.ui_font());
    root.style.text.size = gui::FontSize::px(theme.text_size(3));
    root.style.text.color = theme.ink();
    wire_root(root, *this, cx);

    root.child(header(r, theme, sizes));
    // The piano takes the view itself, not just the reading, because each key hangs its pointer
    // listeners on it.
    root.child(piano(*this, r, theme, sizes, cx));
    root.child(footer(r, theme));
    root.child(active_notes(r, theme));
    return root;
}

}  // namespace velmora::ui
