/*
 * Pins the colours, sizes and appearance switching of Theme. The palette tests compare each listed
 * role and the raw entries with literal values, and the scale tests do the same for text sizes,
 * spacings and rounding. The colour tests convert derived colours back to Oklch and check
 * lightness and chroma there, since that is the space in which they are specified. The
 * ThemeFollowing tests run against a HomeRig: they store a choice in the settings, call
 * theme::init, and then watch the current theme and the number of frames drawn while the desktop
 * appearance changes.
 */
#include "app/shell/theme.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>

#include <gtest/gtest.h>

#include "app/shell/settings_store.hpp"
#include "app/shell/tests/shell_rig.hpp"
#include "gui/core/platform.hpp"

namespace velmora {
namespace {

using gui::rgb;
using shell_testing::HomeRig;

// One row of the table below. The accessor is held as a pointer to a const member function, so a
// single loop can call it on both themes; the two values are 0xRRGGBB.
struct Role {
    std::string_view name;
    gui::Rgba (Theme::*colour)() const;
    std::uint32_t dark;
    std::uint32_t light;
};

// The roles with the values the views' own descriptions give them, dark then light; the
// roles of the mixing, device and browser views after them, with the entries they read.
constexpr Role kRoles[] = {
    // Arrangement, note editing, launcher and mixing views.
    {"canvas", &Theme::canvas, 0x171717, 0xdedbd3},
    {"panel", &Theme::panel, 0x262626, 0xf0eee9},
    {"rule", &Theme::rule, 0x0f0f0f, 0xbfbcb3},
    {"raised", &Theme::raised, 0x3b3b38, 0xfaf9f6},
    {"raised_edge", &Theme::raised_edge, 0x0f0f0f, 0x918f88},
    {"raised_ink", &Theme::raised_ink, 0xdedbd3, 0x3b3b38},
    {"raised_hover", &Theme::raised_hover, 0x5e5d58, 0xf0eee9},
    {"ink", &Theme::ink, 0xf0eee9, 0x171717},
    {"ink_muted", &Theme::ink_muted, 0xbfbcb3, 0x5e5d58},
    {"ink_faint", &Theme::ink_faint, 0x5e5d58, 0x918f88},
    {"chip", &Theme::chip, 0xdedbd3, 0x262626},
    {"chip_ink", &Theme::chip_ink, 0x262626, 0xf0eee9},
    {"ink_on_accent", &Theme::ink_on_accent, 0xfaf9f6, 0xfaf9f6},
    {"inverse", &Theme::inverse, 0x0f0f0f, 0x3b3b38},
    {"ruler", &Theme::ruler, 0x8d9094, 0xc6c9cc},
    {"ruler_mark", &Theme::ruler_mark, 0x262626, 0x8d9094},
    {"focus_ring", &Theme::focus_ring, 0xc6c9cc, 0x8d9094},
    {"shade", &Theme::shade, 0x0a0b0b, 0x0a0b0b},
    {"screen_rule", &Theme::screen_rule, 0x2b2e2e, 0x2b2e2e},
    {"pale", &Theme::pale, 0xe6e9e9, 0xe6e9e9},
    {"signal", &Theme::signal, 0xff8a1e, 0xff8a1e},
    {"alarm", &Theme::alarm, 0xd92f22, 0xd92f22},
    {"accent", &Theme::accent, 0xf07d12, 0xf07d12},
    {"target", &Theme::target, 0x1f5fd0, 0x1f5fd0},
    // Shared widgets and context menus.
    {"surface_sunken", &Theme::surface_sunken, 0x171717, 0xdedbd3},
    {"surface_raised", &Theme::surface_raised, 0x262626, 0xf0eee9},
    {"border", &Theme::border, 0x0f0f0f, 0x918f88},
    {"key_face", &Theme::key_face, 0x3b3b38, 0xfaf9f6},
    {"key_legend", &Theme::key_legend, 0xdedbd3, 0x3b3b38},
    {"key_hover", &Theme::key_hover, 0x5e5d58, 0xf0eee9},
    {"text", &Theme::text, 0xf0eee9, 0x171717},
    {"text_muted", &Theme::text_muted, 0xbfbcb3, 0x5e5d58},
    {"text_faint", &Theme::text_faint, 0x918f88, 0x5e5d58},
    {"unlit", &Theme::unlit, 0x5e5d58, 0x918f88},
    {"zone_fill", &Theme::zone_fill, 0xdedbd3, 0x262626},
    {"zone_ink", &Theme::zone_ink, 0x262626, 0xf0eee9},
    {"latch_ink", &Theme::latch_ink, 0xfaf9f6, 0xfaf9f6},
    {"screen", &Theme::screen, 0x0a0b0b, 0x0a0b0b},
    {"screen_edge", &Theme::screen_edge, 0x2b2e2e, 0x2b2e2e},
    {"screen_ink", &Theme::screen_ink, 0xe6e9e9, 0xe6e9e9},
    {"accent_blue", &Theme::accent_blue, 0x1f5fd0, 0x1f5fd0},
    {"accent_teal", &Theme::accent_teal, 0x00d3b8, 0x00d3b8},
    {"accent_orange", &Theme::accent_orange, 0xf07d12, 0xf07d12},
    {"danger", &Theme::danger, 0xd92f22, 0xd92f22},
    // Mixing, device, keyboard and launcher views, browsers and sheets.
    {"panel_fill", &Theme::panel_fill, 0x262626, 0xf0eee9},
    {"well_fill", &Theme::well_fill, 0x171717, 0xdedbd3},
    {"shaded_fill", &Theme::shaded_fill, 0x2b2b2a, 0xd5d2ca},
    {"light_fill", &Theme::light_fill, 0x3b3b38, 0xfaf9f6},
    {"lighter_fill", &Theme::lighter_fill, 0x5e5d58, 0xf0eee9},
    {"hover_fill", &Theme::hover_fill, 0x5e5d58, 0xf0eee9},
    {"key_face_fill", &Theme::key_face_fill, 0x3b3b38, 0xfaf9f6},
    {"key_border", &Theme::key_border, 0x0f0f0f, 0x918f88},
    {"header_fill", &Theme::header_fill, 0x262626, 0xf0eee9},
    {"screen_fill", &Theme::screen_fill, 0x0a0b0b, 0x0a0b0b},
    {"strong_text", &Theme::strong_text, 0xf0eee9, 0x171717},
    {"secondary_text", &Theme::secondary_text, 0xbfbcb3, 0x5e5d58},
    {"muted_text", &Theme::muted_text, 0x918f88, 0x5e5d58},
    {"label", &Theme::label, 0x918f88, 0x5e5d58},
    {"dim_text", &Theme::dim_text, 0x5e5d58, 0x918f88},
    {"text_on_colour", &Theme::text_on_colour, 0xfaf9f6, 0xfaf9f6},
    {"on", &Theme::on, 0x00d3b8, 0x00d3b8},
    {"solo", &Theme::solo, 0xffd400, 0xffd400},
    {"warning", &Theme::warning, 0xff8a1e, 0xff8a1e},
    {"failure", &Theme::failure, 0xd92f22, 0xd92f22},
    {"pass", &Theme::pass, 0x37a340, 0x37a340},
    {"selected", &Theme::selected, 0x171717, 0xdedbd3},
    {"header", &Theme::header, 0x262626, 0xf0eee9},
    {"hover", &Theme::hover, 0x5e5d58, 0xf0eee9},
    {"pressed", &Theme::pressed, 0x171717, 0xdedbd3},
    {"arm", &Theme::arm, 0xd92f22, 0xd92f22},
    {"mute", &Theme::mute, 0x3d7bff, 0x3d7bff},
    {"writing", &Theme::writing, 0xff3d8b, 0xff3d8b},
    {"master", &Theme::master, 0x1f5fd0, 0x1f5fd0},
    {"playing", &Theme::playing, 0x37a340, 0x37a340},
    {"highlight", &Theme::highlight, 0x1f5fd0, 0x1f5fd0},
    {"bypassed_text", &Theme::bypassed_text, 0x5e5d58, 0x918f88},
};

TEST(ThemePalette, EveryRoleHasItsValueInBothAppearances) {
    const Theme dark = Theme::dark(), light = Theme::light();
    for (const Role& role : kRoles) {
        // The parentheses are needed: a call binds tighter than .*, so without them role.colour
        // would be called as a plain function.
        EXPECT_EQ((dark.*role.colour)(), rgb(role.dark)) << role.name;
        EXPECT_EQ((light.*role.colour)(), rgb(role.light)) << role.name;
    }
    // Track colours don't depend on the appearance, so one list serves both themes.
    constexpr std::uint32_t kTracks[] = {0x1f5fd0, 0x37a340, 0xf07d12, 0x8352c7,
                                         0x02afa6, 0xbc4fa9, 0x05a0cf, 0xada203};
    // Sixteen indices go round the eight colours twice, so index 8 has to give the colour of index
    // 0 again.
    for (std::uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(dark.track(i), rgb(kTracks[i % 8])) << i;
        EXPECT_EQ(light.track(i), rgb(kTracks[i % 8])) << i;
    }
}

// Each entry is either shared or set by the appearance. Shared ones are equal in all three themes.
// The others are transparent in fixed() and must be opaque in light() and dark(), so an entry that
// one appearance forgot to set shows up as transparent.
TEST(ThemePalette, TheAppearancesShareTheFixedPartAndDifferWhereTheySetEntries) {
    const Theme fixed = Theme::fixed(), light = Theme::light(), dark = Theme::dark();
    for (std::size_t i = 0; i < Theme::kEntries; ++i) {
        // The 19 entries an appearance sets for itself. Entry 25 lies between the two ranges but
        // is shared, which is why there are two.
        const bool own = (i >= 12 && i <= 24) || (i >= 26 && i <= 31);
        if (own) {
            EXPECT_EQ(fixed.entry(i), gui::kTransparent) << i;
            EXPECT_EQ(light.entry(i).a, 1.0f) << i;
            EXPECT_EQ(dark.entry(i).a, 1.0f) << i;
        } else {
            EXPECT_EQ(light.entry(i), fixed.entry(i)) << i;
            EXPECT_EQ(dark.entry(i), fixed.entry(i)) << i;
        }
    }
    // The two entries no role names.
    EXPECT_EQ(light.entry(26), rgb(0xc7c4bb));
    EXPECT_EQ(dark.entry(26), rgb(0x3b3b38));
    EXPECT_EQ(fixed.entry(10), rgb(0xf4f3ef));
    // The fixed part has no appearance of its own and counts as not dark.
    EXPECT_FALSE(fixed.is_dark());
    EXPECT_FALSE(light.is_dark());
    EXPECT_TRUE(dark.is_dark());
    EXPECT_EQ(fixed.type_scale(), TypeScale::Default);
    EXPECT_EQ(light.mono_font(), "Ioskeley Mono");
    EXPECT_EQ(light.ui_font(), "Helvetica Neue");
}

// Text sizes and spacings come from tables and aren't the default multiplied by the factor. The
// fourth text size is 13 by default and 12 in Compact, where 13 · 0.88 = 11.44 would round to 11.
// The key heights do agree with the factor: 18 · 1.15 = 20.7 gives 21.
TEST(ThemeTypeScale, TextSizesSpacingsAndFactorsFollowTheScale) {
    struct Case {
        TypeScale scale;
        float text[6];
        float spacing[6];
        float factor;
        float key;
    };
    const Case cases[] = {
        {TypeScale::Compact, {8, 9, 10, 12, 13, 21}, {2, 3, 5, 6, 8, 10}, 0.88f, 16},
        {TypeScale::Default, {9, 10, 11, 13, 15, 24}, {2, 4, 6, 8, 10, 12}, 1.0f, 18},
        {TypeScale::Large, {10, 11, 13, 15, 17, 28}, {3, 5, 7, 10, 12, 15}, 1.15f, 21},
        {TypeScale::Huge, {11, 13, 15, 17, 20, 32}, {3, 6, 9, 12, 15, 18}, 1.32f, 24},
    };
    for (const Case& c : cases) {
        const Theme t = Theme::dark().with_type_scale(c.scale);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(t.text_size(i), c.text[i]) << static_cast<int>(c.scale) << " " << i;
            EXPECT_EQ(t.spacing(i), c.spacing[i]) << static_cast<int>(c.scale) << " " << i;
        }
        EXPECT_EQ(t.scale_factor(), c.factor);
        EXPECT_EQ(t.key_height(), c.key);
        // Changing the scale must keep the appearance it started from.
        EXPECT_TRUE(t.is_dark());
    }
    // Rounded half away from zero, never below one point.
    EXPECT_EQ(Theme::light().with_type_scale(TypeScale::Large).scaled(10), 12);    // 11.5
    EXPECT_EQ(Theme::light().with_type_scale(TypeScale::Compact).scaled(25), 22);  // 22.0
    // 0.5 · 0.88 = 0.44 would round to 0; the lower limit lifts it to 1, so nothing scaled this
    // way vanishes.
    EXPECT_EQ(Theme::light().with_type_scale(TypeScale::Compact).scaled(0.5f), 1);
}

TEST(ThemeColour, OklchRoundTripsAndClampsOutOfGamut) {
    // With no chroma the hue must make no difference: lightness 1 is white and lightness 0 is
    // black at each angle. White goes through floating-point conversion and gets a tolerance,
    // while black has to come out exactly.
    for (double h : {0.0, 1.0, -2.5, 3.0}) {
        const gui::Rgba white = theme::rgba_from_oklch(1, 0, h);
        EXPECT_NEAR(white.r, 1, 1e-6);
        EXPECT_NEAR(white.g, 1, 1e-6);
        EXPECT_NEAR(white.b, 1, 1e-6);
        EXPECT_EQ(white.a, 1.0f);
        EXPECT_EQ(theme::rgba_from_oklch(0, 0, h), gui::kBlack);
    }
    // A chroma of 0.4 at this lightness is far outside what sRGB can show, so the unclamped
    // channels would leave the range 0 to 1.
    const gui::Rgba vivid = theme::rgba_from_oklch(0.9, 0.4, 2.0);
    for (float channel : {vivid.r, vivid.g, vivid.b}) {
        EXPECT_GE(channel, 0.0f);
        EXPECT_LE(channel, 1.0f);
    }
    // Staying in range alone would also hold for a colour that was never clamped. Requiring a
    // channel at exactly 0 or 1 shows that the limit was reached.
    auto at_edge = [](float v) { return v == 0.0f || v == 1.0f; };
    EXPECT_TRUE(at_edge(vivid.r) || at_edge(vivid.g) || at_edge(vivid.b));  // out of gamut: clamped
    // The alpha of the input plays no part.
    const Oklch orange = theme::oklch(rgb(0xf07d12));
    gui::Rgba faded = rgb(0xf07d12);
    faded.a = 0.2f;
    EXPECT_EQ(theme::oklch(faded).l, orange.l);
    // Converting there and back must return the original channels within 1e-5, well below one step
    // of an 8-bit channel, about 0.0039.
    const gui::Rgba back = theme::rgba_from_oklch(orange.l, orange.c, orange.h);
    EXPECT_NEAR(back.r, rgb(0xf07d12).r, 1e-5);
    EXPECT_NEAR(back.g, rgb(0xf07d12).g, 1e-5);
    EXPECT_NEAR(back.b, rgb(0xf07d12).b, 1e-5);
}

// Derived colours take the hue of the track, a lightness of their own, and the track's chroma
// limited by a cap, so that strong track colours don't overpower the view and weak ones aren't
// boosted.
TEST(ThemeColour, DerivedColoursKeepTheTrackHueAtTheirOwnLightness) {
    const Theme dark = Theme::dark(), light = Theme::light();
    // Indices wrap at eight.
    EXPECT_EQ(dark.clip_fill(8, true), dark.clip_fill(0, true));
    // 13 wraps to 5, since 13 − 8 = 5.
    EXPECT_EQ(light.clip_fill(13, false), light.clip_fill(5, false));
    // Guards against a fill that ignores its index, which the wrapping checks above would accept.
    EXPECT_NE(dark.clip_fill(1, true), dark.clip_fill(0, true));

    const Oklch track = theme::oklch(dark.track(2));
    const Oklch fill = theme::oklch(dark.clip_fill(2, true));
    // The emphasised dark clip fill has lightness 0.35 whatever the track's own is. Its chroma is
    // the track's, but never more than 0.08.
    EXPECT_NEAR(fill.l, 0.35, 1e-4);
    EXPECT_NEAR(fill.c, std::min(track.c, 0.08), 1e-4);
    EXPECT_NEAR(fill.h, track.h, 1e-3);

    // One row of each table: lightness, and the chroma cap min(k · C0, cap).
    struct Case {
        std::string_view name;
        gui::Rgba colour;
        double l;
        double c;
    };
    // c0 belongs to track 4 and c3 to track 3. A new row has to use the one that fits the index in
    // its call. The theme they are read from doesn't matter, as both share the track colours.
    const double c0 = theme::oklch(light.track(4)).c;
    const double c3 = theme::oklch(dark.track(3)).c;
    // A row without a factor has k = 1. For a track chroma of 0.2, the plain dark clip border
    // would get min(0.16 · 0.2, 0.035) = 0.032, below its cap, while the emphasised light one
    // would be held at min(0.2, 0.13) = 0.13. The flags of lane_fill are emphasised, then variant.
    const Case cases[] = {
        {"clip fill light plain", light.clip_fill(4, false), 0.90, std::min(c0, 0.03)},
        {"clip border dark plain", dark.clip_border(3, false), 0.35, std::min(0.16 * c3, 0.035)},
        {"clip border light emphasised", light.clip_border(3, true), 0.60, std::min(c3, 0.13)},
        {"clip highlight dark emphasised", dark.clip_highlight(3, true), 0.48, std::min(0.34 * c3, 0.075)},
        {"clip highlight light plain", light.clip_highlight(4, false), 0.94, std::min(0.14 * c0, 0.035)},
        {"lane fill light emphasised variant", light.lane_fill(4, true, true), 0.82,
         std::min(0.38 * c0, 0.085)},
        {"lane fill dark plain variant", dark.lane_fill(3, false, true), 0.24, std::min(0.16 * c3, 0.045)},
        {"lane fill dark emphasised", dark.lane_fill(3, true, false), 0.29, std::min(0.24 * c3, 0.06)},
        {"lane grid light emphasised", light.lane_grid(4, true), 0.73, std::min(0.48 * c0, 0.1)},
        {"lane grid dark plain", dark.lane_grid(3, false), 0.31, std::min(0.26 * c3, 0.06)},
    };
    for (const Case& c : cases) {
        const Oklch got = theme::oklch(c.colour);
        // Only lightness and chroma are compared here; the hue is checked once, for the clip fill
        // above.
        EXPECT_NEAR(got.l, c.l, 1e-3) << c.name;
        EXPECT_NEAR(got.c, c.c, 1e-3) << c.name;
    }
}

// GoogleTest builds a new fixture for each test, so each one starts with its own temporary home
// folder and app, and the settings chosen in one test don't reach the next.
struct ThemeFollowing : ::testing::Test {
    HomeRig rig;

    // Called before theme::init in each test, because init builds the first theme from the stored
    // choice.
    void choose(settings::ThemeSetting theme, settings::TypeScaleSetting scale) {
        settings::init(rig.app());
        settings::update(rig.windows(), [&](settings::Settings& s) {
            s.appearance.theme = theme;
            s.appearance.type_scale = scale;
        });
    }
    const Theme& current() { return theme::current(rig.app()); }
    // Frames drawn since the last call: a refresh asks each window for one.
    int frames() { return rig.window().run_until_idle(); }
};

// Desktop and choice disagree on purpose: the desktop is dark and the setting is Light. A start-up
// that followed the desktop would fail here.
TEST_F(ThemeFollowing, StartUpTakesTheChoiceAndTheTypeScale) {
    rig.window().platform().set_appearance(gui::Appearance::Dark);
    choose(settings::ThemeSetting::Light, settings::TypeScaleSetting::Huge);
    theme::init(rig.windows());
    EXPECT_EQ(current(), Theme::light().with_type_scale(TypeScale::Huge));
}

TEST_F(ThemeFollowing, SystemTakesTheDesktopAppearanceAtStartAndAfterwards) {
    rig.window().platform().set_appearance(gui::Appearance::Dark);
    choose(settings::ThemeSetting::System, settings::TypeScaleSetting::Compact);
    theme::init(rig.windows());
    EXPECT_EQ(current(), Theme::dark().with_type_scale(TypeScale::Compact));

    // The platform's value changes before the notification goes out, so whatever reads it in
    // response finds Light. The Compact scale has to survive the switch.
    rig.window().platform().set_appearance(gui::Appearance::Light);
    rig.windows().appearance_changed();
    EXPECT_EQ(current(), Theme::light().with_type_scale(TypeScale::Compact));
}

TEST_F(ThemeFollowing, APinnedThemeIgnoresTheDesktop) {
    choose(settings::ThemeSetting::Dark, settings::TypeScaleSetting::Default);
    theme::init(rig.windows());
    // Uses up the frames still due from start-up, so that the count of 0 below speaks for the sync
    // call alone.
    frames();
    theme::sync_system_appearance(rig.windows(), gui::Appearance::Light);
    EXPECT_EQ(current(), Theme::dark());
    // An ignored change must not cost a redraw either.
    EXPECT_EQ(frames(), 0);
}

TEST_F(ThemeFollowing, SystemSwitchesOnlyWhenTheAppearanceChangesDarkness) {
    choose(settings::ThemeSetting::System, settings::TypeScaleSetting::Large);
    theme::init(rig.windows());
    frames();
    // Has to be a copy. current() returns a reference, and a reference could end up comparing the
    // current theme with itself below.
    const Theme before = current();
    // This test sets no desktop appearance, so the light start is confirmed here; the steps below
    // rely on it.
    ASSERT_FALSE(before.is_dark());

    // Light to light changes nothing, so the theme stays as it is and no window is redrawn.
    theme::sync_system_appearance(rig.windows(), gui::Appearance::Light);
    EXPECT_EQ(current(), before);
    EXPECT_EQ(frames(), 0);

    // Now the darkness really changes: the theme switches, keeps the Large scale, and at least one
    // frame is drawn.
    theme::sync_system_appearance(rig.windows(), gui::Appearance::Dark);
    EXPECT_EQ(current(), Theme::dark().with_type_scale(TypeScale::Large));
    EXPECT_GT(frames(), 0);
}

}  // namespace
}  // namespace velmora
