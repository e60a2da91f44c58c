// A sheet of the shared widgets in both palettes at the default scale, drawn with the real
// fonts, against its golden images: a panel header, pane tabs, each key kind and state, LEDs,
// switches, zone bars, a focused text field with a selection and the counter while editing.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/widgets/panel_widgets.hpp"
#include "app/ui/widgets/surfaces.hpp"
#include "app/ui/widgets/text_field.hpp"
#include "app/ui/widgets/timecode_input.hpp"
#include "gui/core/element.hpp"
#include "gui/core/testing/test_window.hpp"
#include "gui/render/fonts.hpp"
#include "gui/render/pango_text_system.hpp"
#include "gui/render/testing/golden.hpp"

namespace velmora::ui {
namespace widgets_golden_test {
namespace {

// Lays out one sheet of widgets, draws it in a test window and compares the pixels with a stored
// image, once per palette. Small helpers build rows and labelled keys, and the sheet's render
// method stacks them in a column. The text field and the counter keep their state in entities of
// their own, so the test can fill, select and focus them after the window exists and before the
// image is taken. A change to a size, gap, label or order here alters the picture and calls for
// new golden images.
gui::Div row(float gap) {
    gui::Div r;
    r.style.align_items = gui::Align::Center;
    r.style.gap_x = gap;
    return r;
}

gui::Div legend(gui::Div k, const char* text) {
    k.child(gui::text(text));
    return k;
}

// The theme is held by value and passed on to the widget builders. The two entities are handles to
// state that lives in the app, so rebuilding the elements on a new render does not reset the text
// or the selection.
struct Sheet {
    Theme theme;
    gui::Entity<TextField> field;
    gui::Entity<TimecodeInput> counter;

    gui::AnyElement render(gui::Window& window, gui::Context<Sheet>&) {
        const Theme& t = theme;
        gui::Div root;
        root.style.size_full();
        root.style.direction = gui::FlexDirection::Column;
        root.style.gap_y = 12;
        // Background, font family, size and colour are set once on the root; the parts below
        // override what differs, such as the monospaced font of the counter's well.
        root.style.background = t.canvas();
        root.style.text.family = std::string(t.ui_font());
        root.style.text.size = gui::FontSize::px(13);
        root.style.text.color = t.text();

        PanelHeader header{.id = "ledger-header", .title = "ledger", .accent = t.track(3), .grip = true};
        header.note("3 entries · last at 00:01:12")
            .subject("kick")
            .control(panel_key("ledger-add", "+", t))
            .control(panel_key("ledger-close", "×", t));
        // The header is moved into its render call and must not be used after this.
        root.child(std::move(header).render(t));

        gui::Div body;
        body.style.direction = gui::FlexDirection::Column;
        body.style.gap_y = 12;
        body.style.padding = {0, 16, 16, 16};

        gui::Div tabs = pane_tabs(Pane::Automation, true, t);
        tabs.style.size.width = gui::Length::px(360);
        body.child(std::move(tabs));

        gui::Div keys = row(8);
        keys.child(legend(key("key", t), "loop"));
        // The two latching keys share a label and a colour and differ in state, so the sheet shows
        // lit and unlit side by side. Their ids differ because the label does not tell them apart.
        keys.child(legend(latching_key(true, "latched", t.playing(), t), "play"));
        keys.child(legend(latching_key(false, "unlatched", t.playing(), t), "play"));
        keys.child(action_key("save", "save", false, t));
        keys.child(action_key("render", "render", true, t));
        keys.child(panel_key("panel", "…", t));
        body.child(std::move(keys));

        gui::Div states = row(6);
        // The ids share a name and are told apart by index, as with the two switches below.
        states.child(state_key(gui::ElementId("state", 0), "M", KeyState::Inert, t, 20));
        states.child(state_key(gui::ElementId("state", 1), "S", KeyState::Available, t, 20));
        states.child(
            state_key(gui::ElementId("state", 2), "R", KeyState::lit(t.arm(), t.latch_ink()), t, 20));
        // No colour means an LED that is off; the next two are lit in the playing and arm colours.
        states.child(led(std::nullopt, t));
        states.child(led(t.playing(), t));
        states.child(led(t.arm(), t));
        states.child(toggle_switch(gui::ElementId("switch", 0), false, t));
        states.child(toggle_switch(gui::ElementId("switch", 1), true, t));
        body.child(std::move(states));

        gui::Div card = action_row("row", t);
        card.style.size.width = gui::Length::px(360);
        card.child(gui::text("Open the last project"));
        body.child(std::move(card));

        gui::Div zones = row(8);
        zones.style.size.width = gui::Length::px(360);
        // The zone is given in fractions of 127, here about 0.283 and 0.189. The second bar gets
        // no zone at all and covers the empty case.
        zones.child(zone_bar("key", Zone{36.0f / 127, 24.0f / 127}, t));
        zones.child(zone_bar("vel", std::nullopt, t));
        body.child(std::move(zones));

        gui::Div entry = row(0);
        entry.style.size = {gui::Length::px(360), gui::Length::autos()};
        entry.style.padding = gui::Edges<float>::all(6);
        entry.style.background = t.screen();
        gui::Style field_box;
        // The embedded view gets its box from here: the full width of the row and 16.25 px of
        // height, which is 1.25 times the 13 px text size of the root. The counter below uses the
        // same height.
        field_box.size = {gui::Length::full(), gui::Length::px(16.25f)};
        entry.child(gui::embed(window, field, field_box));
        body.child(std::move(entry));

        gui::Div well = screen_well(t);
        well.style.size = {gui::Length::px(180), gui::Length::autos()};
        well.style.padding = gui::Edges<float>::all(6);
        well.style.text.family = std::string(t.mono_font());
        well.style.text.color = t.screen_ink();
        gui::Style counter_box;
        counter_box.size = {gui::Length::full(), gui::Length::px(16.25f)};
        well.child(gui::embed(window, counter, counter_box));
        body.child(std::move(well));

        root.child(std::move(body));
        return root;
    }
};

void draws_the_sheet(const Theme& theme, const char* golden) {
    // The image depends on the exact glyphs, so without the pinned fonts a comparison would fail
    // for reasons unrelated to the widgets. GTEST_SKIP returns from this helper only, which is
    // enough because the tests do nothing after calling it.
    if (!gui::render::pinned_fonts_present()) GTEST_SKIP() << gui::render::library_versions();
    // The entity can be created only once the window's app exists, so the callback fills this in
    // while the window is being built, and the code below reads it.
    std::optional<gui::Entity<Sheet>> sheet;
    gui::testing::TestWindow tw(
        [&](gui::Window&, gui::App& app) -> gui::AnyView {
            // The field and the counter are created without a theme argument, so the palette is
            // also set as a global of the app.
            app.set_global(theme);
            auto field = app.insert(TextField("name"));
            auto counter = app.insert(TimecodeInput{});
            sheet = app.insert(Sheet{theme, field, counter});
            return *sheet;
        },
        {420, 420}, gui::render::testing::golden_text());
    const Sheet& s = sheet->read(tw.app());
    s.counter.update(tw.app(), [](TimecodeInput& c, gui::Context<TimecodeInput>& cx) {
        c.set_display("01:02:03:04", Clock::Timecode, cx);
        c.editing = true;
        // Characters 3 up to but not including 5 of 01:02:03:04, which is the 02.
        c.selection = {3, 5};
    });
    s.field.update(tw.app(), [](TextField& f, gui::Context<TextField>& cx) {
        // The text goes in before the selection, which refers to it: 5 to 9 covers the word drum,
        // and 9 is the length of the whole text.
        f.fill("Kick drum", cx);
        f.selection = {5, 9};
    });
    tw.run_until_idle();
    // Focus goes to the text field alone; the counter shows its editing look through the flag set
    // above. The second run lets the focus change take effect before the image is compared.
    tw.window().focus(s.field.read(tw.app()).focus);
    tw.run_until_idle();
    gui::render::testing::expect_golden(tw, golden);
}

// One test per palette, each with its own image, so a failure names the palette that changed.
TEST(WidgetsGolden, DarkSheet) { draws_the_sheet(Theme::dark(), "goldens/widgets_dark@1x.png"); }
TEST(WidgetsGolden, LightSheet) { draws_the_sheet(Theme::light(), "goldens/widgets_light@1x.png"); }

}  // namespace
}  // namespace widgets_golden_test
}  // namespace velmora::ui
