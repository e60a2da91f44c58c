// The keyboard window: what it draws from the live input, and how keys, piano gestures and
// the octave actions reach the live input.
#include "app/ui/keyboard_view/keyboard_view.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/shell/actions/unit_actions.hpp"
#include "app/shell/theme.hpp"
#include "gui/core/key_context.hpp"
#include "gui/core/keymap.hpp"
#include "gui/core/testing/test_window.hpp"
#include "model/live/live_input.hpp"
#include "model/testing/fake_event_input.hpp"

namespace velmora::ui {
namespace {

using live::LiveEvent;
using live::LiveInput;

// The note number is an id chosen by the sender, not a pitch. Together with the source it names
// one held note, so the matching off() must repeat both. Voice and level are fixed because no test
// here looks at them.
LiveEvent on(std::uint32_t note, Pitch pitch, std::uint32_t source) {
    return LiveEvent{live::LiveNoteOn{VoiceId{0}, Level{40000}, note, pitch, source}};
}
// A note-off carries no pitch. A listener that wants one has to remember it from the note-on with
// the same source and note, as KeyboardRig does in pitch_of.
LiveEvent off(std::uint32_t note, std::uint32_t source) {
    return LiveEvent{live::LiveNoteOff{Level{0}, note, source}};
}

// k is the semitone number, with C4 at 60. A pitch has an element under just one of these two
// names, so natural(61) finds nothing while accidental(61) is C♯4.
gui::ElementId natural(std::uint8_t k) { return {"keyboard-natural", k}; }
gui::ElementId accidental(std::uint8_t k) { return {"keyboard-accidental", k}; }

// The default keymap's bindings in the keyboard window's context.
std::vector<gui::KeyBinding> keyboard_bindings() {
    // One predicate is shared by all the bindings. They apply inside the keyboard window but not
    // while a text input there has the focus, where the same letters are typed text.
    const auto context =
        std::make_shared<const gui::ContextPredicate>(*gui::parse_predicate("KeyboardWindow && !TextInput"));
    std::vector<gui::KeyBinding> out;
    // The shifted forms are bound too, so that the octave keys still work while Shift is held,
    // just as the note keys do.
    for (const char* key : {"z", "shift-z"})
        out.push_back(*gui::KeyBinding::make(key, actions::KeyboardOctaveDown::boxed(), context));
    for (const char* key : {"x", "shift-x"})
        out.push_back(*gui::KeyBinding::make(key, actions::KeyboardOctaveUp::boxed(), context));
    out.push_back(*gui::KeyBinding::make("shift-space", actions::ToggleRecord::boxed(), context));
    return out;
}

// A keyboard window on a live input with two MIDI sources and the window's key bindings.
struct KeyboardRig {
    // The members above tw are used by the builder that its constructor runs, so tw has to stay
    // last. Were live or view declared after it, their own initialisation would follow and wipe
    // what the builder had stored.
    std::shared_ptr<live::FakeEventInput> input = std::make_shared<live::FakeEventInput>();
    std::optional<gui::Entity<LiveInput>> live;
    std::optional<gui::Entity<KeyboardView>> view;
    // "down 60", "up 60": every note the live input started or ended.
    std::vector<std::string> notes;
    // Keyed by source and note, because two sources may use the same note id at once. Entries stay
    // after the note ends and are overwritten by the next note-on with that key.
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> pitch_of;
    gui::Subscription heard;
    gui::testing::TestWindow tw;

    explicit KeyboardRig(Theme theme = Theme::dark())
        : tw(
              [this, theme](gui::Window& window, gui::App& app) -> gui::AnyView {
                  // The theme and the key bindings are in place before the view is created and
                  // first drawn.
                  app.set_global<Theme>(theme);
                  app.keymap().install(keyboard_bindings());
                  // Source 7 shows as "Pad" and source 9 as "Keys". A test that sends any other
                  // source id, such as 99, gets an input without a name.
                  input->set_sources({{"Pad", 7, false}, {"Keys", 9, false}});
                  live = LiveInput::create(input, app);
                  view = app.make<KeyboardView>(
                      [&](KeyboardView::Cx& cx) { return KeyboardView::create(*live, window, cx); });
                  return *view;
              },
              keyboard_view::kWindowSize) {
        // Listens to the live input itself and not to the view, so notes holds what really started
        // and ended, whether it came from keys, the piano or receive(). Only the semitone is
        // logged; a detune is dropped.
        heard = tw.app().subscribe<live::LiveInputEvent>(
            *live, [this](const auto&, const live::LiveInputEvent& e, gui::App&) {
                if (const auto* n = std::get_if<live::LiveNoteOn>(&e.event.kind)) {
                    pitch_of[{n->source, n->note}] = n->pitch.semitone;
                    notes.push_back(fmt::format("down {}", n->pitch.semitone));
                } else if (const auto* o = std::get_if<live::LiveNoteOff>(&e.event.kind)) {
                    // The pitch comes from the note-on, so a note that began before an octave
                    // change is logged as ending at the pitch it began with.
                    notes.push_back(fmt::format("up {}", pitch_of[{o->source, o->note}]));
                }
            });
        // Bounds, text and styles are read from a drawn frame, so one is needed before a test
        // first asks for them.
        tw.draw(keyboard_view::kWindowSize);
    }

    const LiveInput& state() { return live->read(tw.app()); }
    template <class F>
    void with_live(F f) {
        // Running until idle delivers the events and notifications raised by f, so a test can
        // check notes and the drawn text straight after the call.
        live->update(tw.app(), [&](LiveInput& l, LiveInput::Cx& cx) { f(l, cx); });
        tw.run_until_idle();
    }
    void receive(const LiveEvent& e) {
        with_live([&](LiveInput& l, LiveInput::Cx& cx) { l.receive(e, cx); });
    }
    // Shifts the live input directly, without the key bindings or the buttons. The result is
    // dropped; tests check the octave that follows instead.
    void octave(int delta) {
        with_live([&](LiveInput& l, LiveInput::Cx& cx) { (void)l.shift_keyboard_octave(delta, cx); });
    }
    // A point low on a natural key (below the accidentals), or the centre of any other element.
    gui::Point low(const gui::ElementId& id) {
        const auto b = tw.bounds(id);
        EXPECT_TRUE(b.has_value()) << id.name << " " << id.number.value_or(0);
        // Ten points above the bottom edge is clear of the accidentals, which cover only the upper
        // part of the piano: 116 of its 228 points at the default scale.
        return {b->origin.x + b->size.width / 2, b->origin.y + b->size.height - 10};
    }
    // An element that was not drawn counts as unlit, so a false result alone does not show that
    // the key exists.
    bool lit(const gui::ElementId& id) {
        const auto style = tw.style(id);
        return style && style->background == theme::current(tw.app()).accent();
    }
    std::string text(const gui::ElementId& id) { return tw.text(id); }
};

// ---- the view

TEST(KeyboardView, ANewLiveInputShowsTheStartingOctave) {
    KeyboardRig rig;
    EXPECT_EQ(rig.text("keyboard-octave-box"), "C4");
    EXPECT_EQ(rig.text("keyboard-hint"), "A\u2013K PLAYS C4\u2013C5 \u00b7 Z / X SHIFTS OCTAVE");
    EXPECT_EQ(rig.text("keyboard-status"), "Ready");
    EXPECT_NE(rig.text("keyboard-active-notes").find("Nothing is sounding. Play a key or use a MIDI device."),
              std::string::npos);
    // Position 0 means that the window's text begins with the title, not merely that the word
    // occurs somewhere.
    EXPECT_EQ(rig.text("keyboard-window").find("Keyboard"), 0u);
    // The piano: 48..84, 22 naturals and 15 accidentals.
    int naturals = 0, accidentals = 0;
    // Every pitch is tried under both names, so a key drawn outside the range would spoil the
    // counts. Three octaves of 7 naturals and 5 accidentals plus the closing C give 3 * 7 + 1 = 22
    // and 3 * 5 = 15.
    for (int k = 0; k <= 127; ++k) {
        naturals += rig.tw.bounds(natural(static_cast<std::uint8_t>(k))).has_value() ? 1 : 0;
        accidentals += rig.tw.bounds(accidental(static_cast<std::uint8_t>(k))).has_value() ? 1 : 0;
    }
    EXPECT_EQ(naturals, 22);
    EXPECT_EQ(accidentals, 15);
    EXPECT_TRUE(rig.tw.bounds(natural(48)) && rig.tw.bounds(natural(84)));
    // The letters: A S D F G H J K on the naturals C4..C5, W E T Y U on the accidentals.
    const std::vector<std::pair<int, std::string>> whites{{60, "A"}, {62, "S"}, {64, "D"}, {65, "F"},
                                                          {67, "G"}, {69, "H"}, {71, "J"}, {72, "K"}};
    for (const auto& [k, letter] : whites)
        EXPECT_EQ(rig.text(gui::ElementId("keyboard-key-letter", static_cast<std::uint64_t>(k))), letter)
            << k;
    // B3 and D5 are the naturals just outside the playable row, so they carry no letter.
    EXPECT_FALSE(rig.tw.bounds(gui::ElementId("keyboard-key-letter", 59)));
    EXPECT_FALSE(rig.tw.bounds(gui::ElementId("keyboard-key-letter", 74)));
    // C♯5 is drawn but lies past the end of the row at C5, so its legend is the name alone,
    // without a second line for a letter.
    const std::vector<std::pair<int, std::string>> blacks{{61, "C\u266f4\nW"}, {63, "D\u266f4\nE"},
                                                          {66, "F\u266f4\nT"}, {68, "G\u266f4\nY"},
                                                          {70, "A\u266f4\nU"}, {73, "C\u266f5"}};
    for (const auto& [k, legend] : blacks)
        EXPECT_EQ(rig.text(accidental(static_cast<std::uint8_t>(k))), legend);
    // An accidental straddles the line between its naturals.
    const auto c = *rig.tw.bounds(natural(60));
    const auto cs = *rig.tw.bounds(accidental(61));
    EXPECT_LT(cs.origin.x, c.right());
    EXPECT_GT(cs.right(), c.right());
}

// The piano starts an octave below the played one and stops moving at the ends. At C4 (60) it
// starts at 48. At C-1 (0) it would start at -12 and is held at 0, the same as for C0 (12 - 12).
// At C8 (108) a start at 96 would end at 132, past the last pitch 127, so it stays at 84..120.
TEST(KeyboardView, OctavesAtBothEnds) {
    struct Case {
        int shift;
        const char* box;
        const char* range;
        int low;
        int high;
    };
    for (const Case& c : {Case{-5, "C-1", "C-1\u2013C0", 0, 36}, Case{4, "C8", "C8\u2013C9", 84, 120},
                          Case{-4, "C0", "C0\u2013C1", 0, 36}}) {
        KeyboardRig rig;
        rig.octave(c.shift);
        EXPECT_EQ(rig.text("keyboard-octave-box"), c.box);
        EXPECT_EQ(rig.text("keyboard-hint"),
                  fmt::format("A\u2013K PLAYS {} \u00b7 Z / X SHIFTS OCTAVE", c.range));
        const auto lo = static_cast<std::uint8_t>(c.low), hi = static_cast<std::uint8_t>(c.high);
        EXPECT_TRUE(rig.tw.bounds(natural(lo)).has_value()) << c.box;
        EXPECT_TRUE(rig.tw.bounds(natural(hi)).has_value()) << c.box;
        EXPECT_FALSE(rig.tw.bounds(natural(static_cast<std::uint8_t>(hi + 1))).has_value()) << c.box;
    }
}

TEST(KeyboardView, HeldNotesLightKeysAndFillTheList) {
    KeyboardRig rig;
    rig.receive(on(1, Pitch{60, 0}, 7));
    EXPECT_EQ(rig.text("keyboard-status"), "1 note held");
    EXPECT_EQ(rig.tw.style("keyboard-status")->background, theme::current(rig.tw.app()).accent());
    // The same pitch from a second source is a separate note: the key is lit once, but the count
    // and the list show both.
    rig.receive(on(2, Pitch{60, 0}, 9));
    EXPECT_TRUE(rig.lit(natural(60)));
    EXPECT_EQ(rig.text("keyboard-status"), "2 notes held");
    EXPECT_EQ(rig.text("keyboard-active-notes"),
              "ACTIVE INPUT\nMIDI + COMPUTER KEYS\nPad \u00b7 C4\nKeys \u00b7 C4");

    rig.receive(on(3, Pitch{100, 0}, 7));  // above the piano: listed only
    rig.receive(on(4, Pitch{62, 50}, 7));  // detuned: lights nothing
    rig.receive(on(5, Pitch{61, 0}, 99));  // a source that is not listed
    EXPECT_FALSE(rig.lit(natural(62)));
    EXPECT_TRUE(rig.lit(accidental(61)));
    EXPECT_FALSE(rig.tw.bounds(natural(100)).has_value());
    // Notes are grouped by source in the order the sources are listed, with unlisted sources last.
    // Within a source they are not sorted by pitch: E7 stands before D4. The detuned note is
    // listed under its plain name.
    EXPECT_EQ(
        rig.text("keyboard-active-notes"),
        "ACTIVE INPUT\nMIDI + COMPUTER KEYS\nPad \u00b7 C4\nPad \u00b7 E7\nPad \u00b7 D4\nKeys \u00b7 C4\n"
        "unknown input \u00b7 C\u266f4");
    EXPECT_EQ(rig.text("keyboard-status"), "5 notes held");

    // Each release names the source that started the note; the same note id from another source
    // would be a different note.
    for (std::uint32_t n : {1u, 3u, 4u}) rig.receive(off(n, 7));
    rig.receive(off(2, 9));
    rig.receive(off(5, 99));
    EXPECT_EQ(rig.text("keyboard-status"), "Ready");
    EXPECT_EQ(rig.tw.style("keyboard-status")->background, theme::current(rig.tw.app()).panel());
    EXPECT_FALSE(rig.lit(natural(60)));
}

TEST(KeyboardView, SizesFollowTheTypeScale) {
    struct Case {
        TypeScale scale;
        // The heights of the piano and the accidentals are exact. The badge and box values are
        // least widths, which the text inside may exceed.
        float piano, accidental, badge, box;
    };
    for (const Case& c :
         {Case{TypeScale::Compact, 201, 102, 26, 42}, Case{TypeScale::Default, 228, 116, 30, 48},
          Case{TypeScale::Large, 262, 133, 35, 55}, Case{TypeScale::Huge, 301, 153, 40, 63}}) {
        const Theme theme = Theme::dark().with_type_scale(c.scale);
        KeyboardRig rig(theme);
        EXPECT_EQ(rig.tw.bounds("keyboard-piano")->size.height, c.piano);
        EXPECT_EQ(rig.tw.bounds(accidental(61))->size.height, c.accidental);
        const auto badge = *rig.tw.bounds(gui::ElementId("keyboard-key-letter", 60));
        EXPECT_GE(badge.size.width, c.badge);
        EXPECT_EQ(badge.size.height, theme.text_size(3) + 2 * theme.spacing(1));
        const auto box = *rig.tw.bounds("keyboard-octave-box");
        EXPECT_GE(box.size.width, c.box);
        EXPECT_EQ(box.size.height, theme.text_size(2) + 2 * theme.spacing(3));
        // Above, both sides depend on the theme and could drift together. The plain numbers pin
        // the heights at the default scale.
        if (c.scale == TypeScale::Default) {
            EXPECT_EQ(badge.size.height, 21);
            EXPECT_EQ(box.size.height, 27);
        }
    }
}

// ---- input

TEST(KeyboardView, ComputerKeysPlayTheRowAtTheOctave) {
    KeyboardRig rig;
    // The window takes the focus by itself when it opens, so the keys play without a click first.
    EXPECT_TRUE(rig.tw.focused("keyboard-window"));
    EXPECT_EQ(rig.tw.contexts().back(), gui::KeyContext{"KeyboardWindow"});
    rig.tw.key_down("a");
    // A computer key is held by its slot in the row, not by its pitch: "a" is slot 0 at any
    // octave.
    EXPECT_TRUE(rig.state().held().contains({live::kComputerKeyboardId, 0}));
    rig.tw.key_down("a", true);  // auto-repeat: pressed again, nothing changes
    rig.tw.key_down("a", true);
    rig.tw.key_up("a");
    // Shift still plays.
    for (const char* key : {"shift-a", "shift-k"}) {
        rig.tw.key_down(key);
        rig.tw.key_up(key);
    }
    EXPECT_EQ(rig.notes,
              (std::vector<std::string>{"down 60", "up 60", "down 60", "up 60", "down 72", "up 72"}));
    // Ctrl or Alt leave the key to the rest of the window; keys off the row do nothing here.
    for (const char* key : {"cmd-a", "alt-a", "q", "1"}) {
        rig.tw.key_down(key);
        rig.tw.key_up(key);
    }
    EXPECT_EQ(rig.notes.size(), 6u);
    // Repeats are dispatched even though they start no note. The first "a" gives 1 press, 2
    // repeats and 1 release, "shift-a" and "shift-k" give 2 each, and the key-ups of "cmd-a" and
    // "alt-a" give 1 each: 4 + 4 + 2 = 10.
    const auto sent = rig.tw.dispatched();
    // Key-ups are not filtered by modifiers: those of "cmd-a" and "alt-a" release slot 0,
    // which is not held, and change nothing.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "velmora::SetKeyboardNote"), 10);
}

TEST(KeyboardView, OctaveKeysReleaseHeldComputerNotesFirst) {
    KeyboardRig rig;
    rig.tw.key_down("a");
    rig.tw.key_down("x");  // octave up while "a" is held
    EXPECT_EQ(rig.state().octave(), 5);
    // The held note ends at 60, where it began, and is not started again at 72. Slots do not carry
    // the octave, so the release has to come before the shift.
    EXPECT_EQ(rig.notes, (std::vector<std::string>{"down 60", "up 60"}));
    rig.tw.key_up("a");  // the release of slot 0 finds nothing held
    EXPECT_EQ(rig.notes.size(), 2u);
    rig.tw.key("a");
    EXPECT_EQ(rig.notes, (std::vector<std::string>{"down 60", "up 60", "down 72", "up 72"}));
    // The octave keys and the bindings stop at -1 and 8.
    rig.tw.click("keyboard-octave-down");
    EXPECT_EQ(rig.state().octave(), 4);
    // Five steps lead from 4 to -1; the other two must change nothing.
    for (int i = 0; i < 7; ++i) rig.tw.key("shift-z");
    EXPECT_EQ(rig.state().octave(), -1);
    rig.tw.key("a");
    EXPECT_EQ(rig.notes.back(), "up 0");
    // Nine clicks lead from -1 to 8, and the last three have no effect. There "k", 12 semitones
    // above "a" at 108, plays 120, still within the pitch range.
    for (int i = 0; i < 12; ++i) rig.tw.click("keyboard-octave-up");
    EXPECT_EQ(rig.state().octave(), 8);
    rig.tw.key("k");
    EXPECT_EQ(rig.notes.back(), "up 120");

    // A step past either end releases nothing: the held key keeps sounding.
    for (const auto& [edge, step] : {std::pair{8, "x"}, std::pair{-1, "z"}}) {
        while (rig.state().octave() != edge) rig.tw.key(edge > 0 ? "x" : "z");
        rig.tw.key_down("a");
        // Counted after the press has been logged, so an unchanged count after the step means that
        // neither a release nor a new note was sent.
        const std::size_t sent = rig.notes.size();
        rig.tw.key(step);
        EXPECT_EQ(rig.state().octave(), edge);
        EXPECT_EQ(rig.notes.size(), sent) << step;
        EXPECT_EQ(rig.state().held().size(), 1u) << step;
        rig.tw.key_up("a");
    }
}

TEST(KeyboardView, DraggingAcrossThePianoPlaysALegatoLine) {
    KeyboardRig rig;
    // The focus is dropped first, so that the check after the press shows the press itself
    // bringing it back.
    rig.tw.window().blur();
    rig.tw.mouse_down(rig.low(natural(60)));
    EXPECT_TRUE(rig.tw.focused("keyboard-window"));
    rig.tw.mouse_move(rig.low(natural(60)) + gui::Point{2, -3}, gui::MouseButton::Left);  // within the key
    rig.tw.mouse_move(rig.tw.centre(accidental(61)), gui::MouseButton::Left);
    rig.tw.mouse_move(rig.low(natural(62)), gui::MouseButton::Left);
    EXPECT_EQ(rig.view->read(rig.tw.app()).piano_drag, (Pitch{62, 0}));
    rig.tw.mouse_up(rig.low(natural(62)));
    // Each note ends before the next begins, and the small move within C4 adds nothing: a new note
    // starts only when the pointer reaches another key.
    EXPECT_EQ(rig.notes,
              (std::vector<std::string>{"down 60", "up 60", "down 61", "up 61", "down 62", "up 62"}));
    EXPECT_EQ(rig.view->read(rig.tw.app()).piano_drag, std::nullopt);
    EXPECT_EQ(rig.tw.cursor(natural(60)), gui::Cursor::PointingHand);
    // A press on an accidental plays it alone, never the natural beneath.
    rig.notes.clear();
    rig.tw.mouse_down(rig.tw.centre(accidental(66)));
    rig.tw.mouse_up(rig.tw.centre(accidental(66)));
    EXPECT_EQ(rig.notes, (std::vector<std::string>{"down 66", "up 66"}));
}

TEST(KeyboardView, AMoveWithoutAButtonReleasesAStuckPianoNote) {
    KeyboardRig rig;
    rig.tw.mouse_down(rig.low(natural(64)));
    // The release happened outside the window: the window never saw it.
    rig.tw.mouse_move(rig.low(natural(67)));
    // The pointer is over G4 by now, but with no button down the move only ends the old note; it
    // does not start "down 67".
    EXPECT_EQ(rig.notes, (std::vector<std::string>{"down 64", "up 64"}));
    EXPECT_TRUE(rig.state().held().empty());
    // A release outside the pressed key ends its note too.
    rig.notes.clear();
    rig.tw.mouse_down(rig.low(natural(65)));
    rig.tw.mouse_up(rig.tw.centre("keyboard-active-notes"));
    EXPECT_EQ(rig.notes, (std::vector<std::string>{"down 65", "up 65"}));
    // Piano notes outlive an octave change: they are held by pitch.
    rig.notes.clear();
    rig.tw.mouse_down(rig.low(natural(65)));
    rig.octave(1);
    // A piano note's id is 256 plus its pitch, here 321, under a source of its own. The octave
    // plays no part in it, so the release still finds the note after the shift, unlike the slots
    // of the computer keys.
    EXPECT_TRUE(rig.state().held().contains({live::kKeyboardWindowId, 256 + 65}));
    rig.tw.mouse_up(rig.low(natural(65)));
    EXPECT_EQ(rig.notes, (std::vector<std::string>{"down 65", "up 65"}));
}

// ---- the window

// A project window stand-in: records the recording toggles that reach it.
struct Opener {
    int toggles = 0;
    gui::AnyElement render(gui::Window&, gui::Context<Opener>& cx) {
        gui::Div root;
        root.id = gui::ElementId("opener");
        // The listener holds the view weakly, so it does not keep the opener alive. The result of
        // the update is ignored, since a toggle that finds no opener has nothing to count.
        gui::listeners(root).actions.on_action<actions::ToggleRecord>(
            [view = cx.weak_entity()](const actions::ToggleRecord&, gui::ActionEvent& e) {
                (void)view.update(e.app(), [](Opener& o, gui::Context<Opener>&) { ++o.toggles; });
            });
        return root;
    }
};

TEST(KeyboardWindow, OneWindowPerProgramPlayingTheFirstLiveInput) {
    std::optional<gui::Entity<Opener>> opener;
    gui::testing::TestWindow tw([&](gui::Window&, gui::App& app) -> gui::AnyView {
        app.set_global<Theme>(Theme::dark());
        opener = app.insert(Opener{});
        return *opener;
    });
    tw.draw({800, 600});
    gui::App& app = tw.app();
    auto first = LiveInput::create(std::make_shared<live::FakeEventInput>(), app);
    auto second = LiveInput::create(std::make_shared<live::FakeEventInput>(), app);

    // The opener's handle is passed along here; it is where the keyboard window later sends its
    // recording toggle.
    keyboard_view::show(first, tw.windows(), tw.handle());
    ASSERT_EQ(tw.windows().windows().size(), 2u);
    const auto& native = *tw.platform().opened().back();
    EXPECT_EQ(native.title(), "Velmora \u2014 Keyboard");
    EXPECT_EQ(native.viewport(), keyboard_view::kWindowSize);
    const gui::WindowHandle keyboard = *tw.windows().find<KeyboardView>();

    // The opener is brought to the front first, so that the second show has to activate the
    // existing keyboard window to pass the check below.
    tw.windows().activate(tw.handle().id());
    keyboard_view::show(second, tw.windows());
    EXPECT_EQ(tw.windows().windows().size(), 2u);
    EXPECT_EQ(tw.windows().active()->id(), keyboard.id());
    (void)keyboard.update([&](gui::Window& w) {
        // The live input given to the second show is not taken up: an open window stays on the one
        // it was created with.
        EXPECT_EQ(w.root().downcast<KeyboardView>()->read(app).live_input.entity_id(), first.entity_id());
        // The keyboard window has no transport: its recording toggle goes to the opener.
        w.draw();
        EXPECT_TRUE(w.dispatch_action(actions::ToggleRecord::boxed()) != gui::Dispatched::Untaken);
    });
    // The count is read only once pending work has run, so a toggle forwarded between the windows
    // has arrived.
    tw.run_until_idle();
    EXPECT_EQ(opener->read(app).toggles, 1);

    // Closed and opened again without an opener: a new view on the given live input, whose
    // recording toggle goes nowhere.
    tw.windows().close(keyboard.id());
    keyboard_view::show(second, tw.windows());
    const gui::WindowHandle again = *tw.windows().find<KeyboardView>();
    // A different id shows that the closed window was not brought back. The new one therefore
    // takes the second live input, which the open window had ignored.
    EXPECT_NE(again.id(), keyboard.id());
    (void)again.update([&](gui::Window& w) {
        const KeyboardView& v = w.root().downcast<KeyboardView>()->read(app);
        EXPECT_EQ(v.live_input.entity_id(), second.entity_id());
        EXPECT_EQ(v.piano_drag, std::nullopt);
        w.draw();
        (void)w.dispatch_action(actions::ToggleRecord::boxed());
    });
    tw.run_until_idle();
    // Still 1: the opener given to the first show is not remembered for a window opened later
    // without one.
    EXPECT_EQ(opener->read(app).toggles, 1);
}

}  // namespace
}  // namespace velmora::ui
