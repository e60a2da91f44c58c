// The sampler's face: the source well's texts, the key numbers and range bar, the key strip, the
// knobs' pointers and gestures, the markers following a drag, and the waveform's strokes.
#include "app/ui/chain_panel/sampler_face.hpp"

#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/actions/edit_actions.hpp"
#include "app/shell/actions/launcher_actions.hpp"
#include "app/shell/theme.hpp"
#include "app/ui/testing/card_rig.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "app/ui/waveform/paint_data.hpp"
#include "app/ui/waveform/waveform_controller.hpp"
#include "model/devices/device.hpp"
#include "model/import/media_profile_text.hpp"
#include "model/session/session.hpp"
#include "model/testing/session_builder.hpp"
#include "model/transport/testing/fake_transport_session.hpp"

namespace velmora::ui {
namespace {

using devices::Domain;
using gui::MouseButton;
using testing::CardRig;
using testing::WorkspaceOptions;
using velmora::testing::SessionBuilder;
using waveform::WaveformBin;
using waveform::WaveformLod;
using waveform::WaveformPaintData;
using waveform::WaveformTile;

constexpr TrackId kDrums = 3;
constexpr DeviceId kSampler = 40;
constexpr AssetId kKick = 700;
// Has a media entry, but its asset record says offline, so its name and length are still known.
constexpr AssetId kGone = 701;
// Has neither a media entry nor an asset record, so a source pointing to it must read like no
// source at all.
constexpr AssetId kNoMedia = 702;

import::MediaProfile profile(std::string name){import::MediaProfile p;
p.name = std::move(name);
// Built from p.name, because name has been moved from on the line above and its content can no
// longer be relied on.
p.locator = "/samples/" + p.name + ".wav";
p.container = "WAV";
import::AudioStream a;
a.codec = "PCM";
a.layout = routing::ChannelLayout::stereo();
a.sample_rate = 48000;
// 72,000 frames at 48,000 a second make a sample of 1.5 seconds.
a.frames = 72000;
p.audio.push_back(a);
return p;
}  // namespace

// Two media entries (one online, one offline) and a sampler on the drums lane whose source is
// `source` and whose low and high keys are set.
Session session(std::optional<AssetId> source, double low = 0.0, double high = 1.0) {
    return SessionBuilder()
        .lane(kDrums, "DRUMS", Domain::Events)
        .catalog_device(kDrums, 3, kSampler)
        .with([&](Session& s) {
            // What is known of a file and whether it is online are kept apart, in media and in
            // assets. The tests use that to take away one without the other.
            s.media.push_back({kKick, profile("kick")});
            s.media.push_back({kGone, profile("snare")});
            s.assets[kKick] = AssetRecord{"/samples/kick.wav", AssetState::Online};
            s.assets[kGone] = AssetRecord{"/samples/snare.wav", AssetState::Offline};
        })
        .edit(kDrums,
              [&](Track& t) {
                  // std::get throws if the lane's first device is not a native sampler, so a
                  // changed catalogue entry shows up here at once and not as an odd failure later.
                  auto& sampler = std::get<devices::NativeSampler>(t.chain.spine.front().kind);
                  sampler.source = source;
                  // The range starts at the full keyboard; then parameter 5 sets the high key and
                  // parameter 4 the low one. Values of 0.25 and 0.5 end up as keys 32 and 64.
                  sampler.key_low = 0;
                  sampler.key_high = 127;
                  (void)sampler.set_param(5, high);
                  (void)sampler.set_param(4, low);
              })
        .build();
}

// Sixteen ids are set aside for each device: parameter 2 of device 40 is 2 + 640 = 642. The eight
// parameters fit, so two samplers cannot clash. The face has to build its ids in the same way, or
// the lookups find nothing.
gui::ElementId knob(std::size_t i) { return {"sampler-param", i + 16 * kSampler}; }
// Takes the parameter's own index, so the settings are 4 to 7 and do not start again at 0.
gui::ElementId setting(std::size_t i) { return {"sampler-setting", i + 16 * kSampler}; }

template <class A>
const A* action(const std::vector<gui::BoxedAction>& list, std::size_t i) {
    // Null stands both for an index past the end and for an action of another type, so callers
    // assert on the pointer before they read through it.
    return i < list.size() ? list[i]->template as<A>() : nullptr;
}

TEST(SamplerFace, TheSourceWellNamesTheSampleOrAsksForOne) {
    // The sampler here has no source; the cases pass their source straight to sampler_well_text,
    // so one session serves them all.
    const Session s = session(std::nullopt);
    // The expected texts come from the import helpers themselves. The test thus pins which text
    // the well shows and not how a duration is written.
    const std::string duration = import::duration_label(profile("kick"), s.sample_rate);
    const std::string summary = import::summary(profile("kick"));
    struct Case {
        std::optional<AssetId> source;
        SamplerWellText text;
    };
    // An offline sample keeps its duration and summary and changes nothing but its name. An id
    // without a media entry gets the same three texts as no source.
    const Case cases[] = {
        {std::nullopt, {"NO SOURCE", "--:--", "drop a sample here, or press +"}},
        {kKick, {"kick", duration, summary}},
        {kGone, {"OFFLINE · snare", duration, summary}},
        {kNoMedia, {"NO SOURCE", "--:--", "drop a sample here, or press +"}},
    };
    for (const Case& c : cases) EXPECT_EQ(sampler_well_text(s, c.source), c.text) << c.text.name;

    // An asset without a record counts as offline too.
    Session missing = s;
    // The media entry stays, so the name is still known; what is missing is any word on whether
    // the file is there.
    missing.assets.erase(kKick);
    EXPECT_EQ(sampler_well_text(missing, kKick).name, "OFFLINE · kick");
}

TEST(SamplerFace, KeyNumbersAndTheRangeBar) {
    // A value is scaled by 127 and rounded to the nearest key, with a half going up.
    EXPECT_EQ(sampler_key(0.25), 32);  // 31.75
    EXPECT_EQ(sampler_key(0.5), 64);   // 63.5
    EXPECT_EQ(sampler_key(1.0), 127);
    EXPECT_EQ(sampler_key(0.0), 0);
    // Both end keys belong to the range: 32 to 64 is 64 - 32 + 1 = 33 keys of 128.
    EXPECT_EQ(key_range_span(32, 64), (KeyRangeSpan{32.0f / 128.0f, 33.0f / 128.0f}));
    // With the keys the wrong way round the width would be negative. It is held at one key, at the
    // low key's place, so the bar stays visible.
    EXPECT_EQ(key_range_span(64, 32), (KeyRangeSpan{64.0f / 128.0f, 1.0f / 128.0f}));
    EXPECT_EQ(key_range_span(60, 60), (KeyRangeSpan{60.0f / 128.0f, 1.0f / 128.0f}));
}

TEST(SamplerFace, KnobPointersSweep270Degrees) {
    constexpr float pi = std::numbers::pi_v<float>;
    // The middle of the range points straight up at 0, and the full sweep is 1.5 pi: the angle is
    // (value - 0.5) × 1.5 pi. Values outside 0 to 1 are held at the ends, so the pointer cannot
    // enter the gap at the bottom.
    EXPECT_FLOAT_EQ(knob_rotation(0.0), -0.75f * pi);
    EXPECT_FLOAT_EQ(knob_rotation(0.5), 0.0f);
    EXPECT_FLOAT_EQ(knob_rotation(1.0), 0.75f * pi);
    EXPECT_FLOAT_EQ(knob_rotation(-3.0), -0.75f * pi);
    EXPECT_FLOAT_EQ(knob_rotation(7.0), 0.75f * pi);
}

TEST(SamplerFace, AFaceWithoutASourceAsksForOneAndItsKeyImports) {
    // Without a source the face still has to lay out its well, markers and import key, and
    // pressing that key is the way to get a sample.
    CardRig rig(testing::with_session(session(std::nullopt)), kDrums, kSampler);
    const gui::ElementId well("sampler-source", kSampler);
    EXPECT_EQ(rig.text(well), "NO SOURCE\n--:--\ndrop a sample here, or press +");
    EXPECT_EQ(rig.text(gui::ElementId("device", kSampler)), "sampler\nINSTRUMENT · SAMPLE");
    // Without waveform data: the centre line and the two markers only.
    const auto wave = rig.ops(gui::ElementId("sampler-wave", kSampler));
    EXPECT_EQ(wave.size(), 3u);
    // A waveform would come as a path, so finding nothing but quads shows that no strokes were
    // drawn.
    for (const auto& op : wave) EXPECT_TRUE(std::holds_alternative<gui::Quad>(op));

    rig.down(rig.centre(gui::ElementId("sampler-import", kSampler)));
    rig.up(rig.centre(gui::ElementId("sampler-import", kSampler)));
    // Takes the actions the card sent out. Exactly one is expected for a press and its release, so
    // the import is not asked for twice.
    const auto kept = rig.take();
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_TRUE(action<actions::ImportSamplerSource>(kept, 0));
    EXPECT_EQ(action<actions::ImportSamplerSource>(kept, 0)->device, kSampler);
    // The import key is a plain button: pressing it must not start a knob gesture.
    EXPECT_FALSE(rig.drag());
}

TEST(SamplerFace, TheKeyStripLightsTheRangeAndMarksTheRoot) {
    // Low 0.25 and high 0.5 become keys 32 and 64, the range tested in all the checks below.
    CardRig rig(testing::with_session(session(kKick, 0.25, 0.5)), kDrums, kSampler);
    const Theme theme = Theme::dark();
    const auto quads_of = [&](const gui::ElementId& id) {
        std::vector<gui::Quad> quads;
        for (const auto& op : rig.ops(id))
            if (const auto* q = std::get_if<gui::Quad>(&op)) quads.push_back(*q);
        return quads;
    };
    const auto keys = quads_of("key-strip");
    // One quad for each key in order of number, which lets the loop use the key number as its
    // index.
    ASSERT_EQ(keys.size(), 128u);
    for (int n = 0; n < 128; ++n) {
        SCOPED_TRACE(n);
        // The place within the octave, where 0 is a C. The black keys are 1, 3, 6, 8 and 10.
        const int pc = n % 12;
        const bool black = pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
        const bool in = 32 <= n && n <= 64;
        const gui::Quad& q = keys[static_cast<std::size_t>(n)];
        EXPECT_EQ(q.bounds.size.height, black ? 13.0f : 20.0f);
        // Alpha carries the range: a black key goes from 0.45 to 1 inside it and a white key from
        // 0.08 to 0.34, so black keys stay the stronger of the two either way.
        EXPECT_FLOAT_EQ(q.fill.a, black ? (in ? 1.0f : 0.45f) : (in ? 0.34f : 0.08f));
        // A line on the left of each C marks the octaves.
        EXPECT_EQ(q.border.left, pc == 0 ? 1.0f : 0.0f);
    }
    // The range bar from key 32, 33 keys wide, and the root mark at key 60.
    const gui::Bounds strip = *rig.bounds(gui::ElementId("sampler-keys", kSampler));
    // The range bar and the root mark belong to the element around the strip, so its own ops are
    // these two quads, the bar first.
    const auto marks = quads_of(gui::ElementId("sampler-keys", kSampler));
    ASSERT_EQ(marks.size(), 2u);
    const gui::Quad& bar = marks[0];
    // The strip is divided evenly into 128 parts, black and white keys alike: key 32 begins a
    // quarter of the way along.
    EXPECT_NEAR(bar.bounds.left() - strip.left(), strip.size.width * 32.0f / 128.0f, 0.01f);
    EXPECT_NEAR(bar.bounds.size.width, strip.size.width * 33.0f / 128.0f, 0.01f);
    EXPECT_EQ(bar.bounds.size.height, 2.0f);
    EXPECT_EQ(bar.bounds.bottom(), strip.bottom());
    const gui::Quad& root = marks[1];
    // The fixture sets no root, so 60 is the root the sampler comes with.
    EXPECT_NEAR(root.bounds.left() - strip.left(), strip.size.width * 60.0f / 128.0f, 0.01f);
    EXPECT_NEAR(root.bounds.size.width, strip.size.width / 128.0f, 0.01f);
    EXPECT_EQ(root.fill, sampler_colours(theme)[2]);
    EXPECT_EQ(root.bounds.size.height, strip.size.height);
}

TEST(SamplerFace, KeyHeightsFollowTheTypeScale) {
    WorkspaceOptions o = testing::with_session(session(std::nullopt));
    // The scale enters through the theme, so the card has to take its key heights from there and
    // not from constants.
    o.theme = Theme::dark().with_type_scale(TypeScale::Large);
    CardRig rig(std::move(o), kDrums, kSampler);
    std::vector<float> heights;
    for (const auto& op : rig.ops("key-strip"))
        if (const auto* q = std::get_if<gui::Quad>(&op)) heights.push_back(q->bounds.size.height);
    ASSERT_GE(heights.size(), 2u);
    EXPECT_EQ(heights[0], 23.0f);  // C, white: 20 × 1.15
    // The heights are rounded to whole points after scaling, hence 15 and not 14.95.
    EXPECT_EQ(heights[1], 15.0f);  // C#, black: 13 × 1.15 = 14.95
}

TEST(SamplerFace, KnobsCarryThePointerIconTintedAndRotated) {
    CardRig rig(testing::with_session(session(kKick)), kDrums, kSampler);
    const auto colours = sampler_colours(Theme::dark());
    const auto rows = rig.h().session().device_params(kSampler);
    // Eight parameters in two groups: 0 to 3 are drawn as knobs, 4 to 7 as settings. The loops
    // below split them at the same place.
    ASSERT_EQ(rows.size(), 8u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        std::optional<gui::IconOp> icon;
        for (const auto& op : rig.ops(knob(i)))
            if (const auto* o = std::get_if<gui::IconOp>(&op)) icon = *o;
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->asset, "icons/knob-pointer.svg");
        EXPECT_EQ(icon->tint, colours[i]);
        // The pointer must agree with the value the session reports, so the expected angle is
        // worked out from the row and not written down.
        EXPECT_FLOAT_EQ(icon->rotation, knob_rotation(*rows[i].value));
        EXPECT_EQ(rig.text(knob(i)), std::string(i == 3   ? "AMP ENV"
                                                 : i == 0 ? "START"
                                                 : i == 1 ? "LOOP"
                                                          : "FILTER") +
                                         "\n" + rows[i].display);
    }
    for (std::size_t i = 4; i < 8; ++i) {
        SCOPED_TRACE(i);
        const auto lines = rig.ops(setting(i));
        EXPECT_EQ(rig.text(setting(i)).substr(rig.text(setting(i)).find('\n') + 1), rows[i].display);
        std::optional<gui::Rgba> value_colour;
        // The loop keeps the last text line's colour. The name comes before the value, so that is
        // the value's.
        for (const auto& op : lines)
            if (const auto* t = std::get_if<gui::TextLine>(&op)) value_colour = t->color;
        // Settings share the knobs' four colours: parameter 4 takes colour 0, parameter 7 colour
        // 3.
        EXPECT_EQ(value_colour, colours[i - 4]);
    }
}

TEST(SamplerFace, DraggingTheStartKnobMovesItsMarkerBeforeAnyCommit) {
    CardRig rig(testing::with_session(session(kKick)), kDrums, kSampler);
    const auto colours = sampler_colours(Theme::dark());
    const gui::ElementId wave("sampler-wave", kSampler);
    const auto start_marker = [&]() -> std::optional<gui::Bounds> {
        // The marker has no id of its own, so it is found by its fill, the start knob's colour. If
        // another quad in the waveform took that colour, the search could return the wrong one.
        for (const auto& op : rig.ops(wave))
            if (const auto* q = std::get_if<gui::Quad>(&op); q && q->fill == colours[0]) return q->bounds;
        return std::nullopt;
    };
    const gui::Bounds area = *rig.bounds(wave);
    ASSERT_TRUE(start_marker());
    // The start value is 0, so the marker sits at the left edge of the waveform.
    EXPECT_EQ(start_marker()->left(), area.left());
    EXPECT_EQ(start_marker()->top(), area.top() + 3);
    EXPECT_EQ(start_marker()->size.width, 2.0f);

    const gui::Point at = rig.centre(knob(0));
    rig.down(at);
    // A drag of 180 points covers the whole range, so 90 upwards takes the start from 0 to 0.5.
    rig.move({at.x, at.y - 90});
    // The drag has sent a move and no commit. The face still has to follow, so it draws from the
    // gesture's value and not from the session's.
    EXPECT_EQ(rig.names(), (std::vector<std::string>{std::string(actions::MoveControlParam::kName)}));
    EXPECT_NEAR(start_marker()->left(), area.left() + area.size.width / 2, 0.01f);
    const std::string shown = *rig.h().session().param_display(kSampler, 0, 0.5);
    EXPECT_EQ(rig.text(knob(0)), "START\n" + shown);
    // The session itself is unchanged until a commit lands.
    EXPECT_EQ(*rig.h().session().device_params(kSampler)[0].value, 0.0);
    rig.up({at.x, at.y - 90});
    // The release ends the gesture with a commit, whichever moves came before it.
    EXPECT_EQ(rig.names().back(), actions::CommitControlParam::kName);
}

// The card's actions go through the window root's real handlers and transport; the harness's
// transport session records the edit it is handed, which is put into the session as the
// program's own transport session does (Session::set_param).
TEST(SamplerFace, AKnobDragOf60PointsIsOneEditThatTheFaceShowsAfterwards) {
    CardRig rig(testing::with_session(session(kKick)), kDrums, kSampler);
    const gui::Point at = rig.centre(knob(0));
    rig.down(at);
    // Six moves of 10 points, so that several move actions are sent and their merging into one
    // edit is really put to the test.
    for (int step = 1; step <= 6; ++step) rig.move({at.x, at.y - 10.0f * static_cast<float>(step)});
    rig.up({at.x, at.y - 60});
    EXPECT_FALSE(rig.drag());
    // Up to here the actions were just kept by the harness. This hands them on to the real
    // handlers, after the release, so the moves and the commit arrive in order.
    rig.route_kept();

    const auto& edits = rig.h().transport_session->edits;
    // Six moves and a commit leave a single edit; one edit for each move would mean as many undo
    // steps for one drag.
    ASSERT_EQ(edits.size(), 1u);
    const auto& [param, level, when] = edits.front();
    EXPECT_EQ(param, automation::ParamRef::device_param(kDrums, kSampler, 0));
    // A third of the range in the 16-bit scale: 65,535 / 3 = 21,845.
    EXPECT_EQ(level.value, 21845);  // 60 / 180 of the range
    // The commit must also close the transport's parameter pass, or the next drag would begin
    // inside this one.
    EXPECT_FALSE(rig.h().transport().param_pass().has_value());

    // The fake transport session records the edit without applying it, so the test applies it by
    // hand. Without this step the knob would go back to 0.
    rig.h().edit_session([&](Session& s, gui::Context<Session>& cx) { s.set_param(param, level, when, cx); });
    rig.settle();
    const auto rows = rig.h().session().device_params(kSampler);
    EXPECT_NEAR(*rows[0].value, 1.0 / 3.0, 1e-4);
    EXPECT_EQ(rig.text(knob(0)), "START\n" + rows[0].display);
    std::optional<gui::IconOp> icon;
    for (const auto& op : rig.ops(knob(0)))
        if (const auto* o = std::get_if<gui::IconOp>(&op)) icon = *o;
    ASSERT_TRUE(icon);
    // With the gesture over, the pointer follows the session's value again: (1/3 - 0.5) × 1.5 pi
    // is a quarter of pi to the left.
    EXPECT_FLOAT_EQ(icon->rotation, knob_rotation(*rows[0].value));
}

TEST(SamplerFace, ASecondPressResetsAKnobOrSettingAndStartsNoGesture) {
    CardRig rig(testing::with_session(session(kKick)), kDrums, kSampler);
    // One knob and one setting, because the two are different elements and both must know the
    // second press.
    for (const std::size_t i : {std::size_t{1}, std::size_t{6}}) {
        SCOPED_TRACE(i);
        const gui::ElementId id = i < 4 ? knob(i) : setting(i);
        const gui::Point at = rig.centre(id);
        rig.down(at, MouseButton::Left, 1);
        rig.up(at, MouseButton::Left, 1);
        // The last argument is the click count. The first press and release make an ordinary
        // gesture without movement; the press counted as 2 is the reset.
        rig.down(at, MouseButton::Left, 2);
        EXPECT_FALSE(rig.drag());
        rig.up(at, MouseButton::Left, 2);
        const auto kept = rig.take();
        // The first click leaves a commit and the second press the reset. A second gesture would
        // have added another commit.
        ASSERT_EQ(kept.size(), 2u);
        ASSERT_TRUE(action<actions::CommitControlParam>(kept, 0));
        const auto* reset = action<actions::SetDeviceParam>(kept, 1);
        ASSERT_TRUE(reset);
        EXPECT_EQ(reset->device, kSampler);
        EXPECT_EQ(reset->param, i);
        // An empty value asks for the parameter's default. A number here would set that number
        // instead.
        EXPECT_FALSE(reset->value);
    }
}

TEST(SamplerFace, ARightPressOpensTheParameterMenu) {
    CardRig rig(testing::with_session(session(kKick)), kDrums, kSampler);
    // Setting 7 stands for the group; the press on its own must open the menu, before any release.
    rig.down(rig.centre(setting(7)), MouseButton::Right);
    ASSERT_TRUE(rig.h().w().context_menu.state());
    // A right press must not begin a drag, or moving towards the menu would change the parameter.
    EXPECT_FALSE(rig.drag());
}

// ---- the waveform's strokes

std::shared_ptr<const WaveformPaintData> data(std::uint64_t length, std::vector<std::uint64_t> tile_starts,
                                              float value = 0.5f) {
    auto d = std::make_shared<WaveformPaintData>();
    // The length is given apart from the tiles, so a test can leave out a tile the sample should
    // have and look at the gap.
    d->length = length;
    for (const std::uint64_t start : tile_starts) {
        std::vector<WaveformBin> bins(WaveformTile::kBins);
        for (std::size_t i = 0; i < bins.size(); ++i) {
            // The bins repeat in fours, at a quarter, a half, three quarters and the whole of
            // value. With the default of 0.5 they are 0.125, 0.25, 0.375 and 0.5, so neighbouring
            // bins differ and any four in a row reach the peak.
            const float v = value * static_cast<float>((start + i) % 4 + 1) / 4.0f;
            bins[i] = WaveformBin::of(-v, v, v / 2);
        }
        d->levels[WaveformLod{0}].push_back(WaveformTile::create(WaveformLod{0}, start, std::move(bins)));
    }
    return d;
}

std::vector<std::pair<gui::Point, gui::Point>> strokes(const gui::Path& path) {
    std::vector<std::pair<gui::Point, gui::Point>> out;
    for (const auto& sub : path.subpaths) {
        // Each column must be its own open line of two points. A single joined path would draw
        // slanting lines between columns.
        EXPECT_EQ(sub.points.size(), 2u);
        EXPECT_FALSE(sub.closed);
        out.emplace_back(sub.points.front(), sub.points.back());
    }
    return out;
}

TEST(SamplerWaveform, OneStrokePerColumnFromHighToLow) {
    const gui::Bounds box{{10, 100}, {0.4f, 20}};
    // Under a point wide: one column, at its half point.
    const auto one = sampler_waveform_strokes(*data(1024, {0}), box);
    ASSERT_TRUE(one);
    const auto s = strokes(*one);
    ASSERT_EQ(s.size(), 1u);
    // The column's middle is half a point from the box's left edge, 10 + 0.5, even though the box
    // is just 0.4 wide.
    EXPECT_EQ(s[0].first.x, 10.5f);
    // The bins 0..1023 reach 0.5 at most: 8 × 0.5 = 4 points each way of the centre at 110.
    EXPECT_EQ(s[0].first.y, 106.0f);
    EXPECT_EQ(s[0].second.y, 114.0f);

    // No tiles: nothing at all.
    EXPECT_FALSE(sampler_waveform_strokes(WaveformPaintData{2048, {}, std::nullopt}, box));

    // Two columns over 2048 bins, the second tile missing: the second column is a gap.
    const auto gap = sampler_waveform_strokes(*data(2048, {0}), gui::Bounds{{0, 0}, {2, 20}});
    ASSERT_TRUE(gap);
    ASSERT_EQ(strokes(*gap).size(), 1u);
    EXPECT_EQ(strokes(*gap)[0].first.x, 0.5f);

    // A full-scale bin (and beyond it) stays 2 points inside the top and the bottom.
    const auto full = sampler_waveform_strokes(*data(1024, {0}, 4.0f), gui::Bounds{{0, 50}, {1, 20}});
    ASSERT_TRUE(full);
    EXPECT_EQ(strokes(*full)[0].first.y, 52.0f);
    EXPECT_EQ(strokes(*full)[0].second.y, 68.0f);

    // Fewer bins than columns: every column reads one, neighbours repeat it.
    const auto stepped = sampler_waveform_strokes(*data(4, {0}), gui::Bounds{{0, 0}, {8, 20}});
    ASSERT_TRUE(stepped);
    const auto st = strokes(*stepped);
    ASSERT_EQ(st.size(), 8u);
    for (std::size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(st[k].first.x, static_cast<float>(k) + 0.5f);
        // Whole-number division: k / 2 * 2 is the first column of the pair, so column 5 is
        // compared with column 4.
        EXPECT_EQ(st[k].first.y, st[k / 2 * 2].first.y);
    }
    // Guards against a flat picture that would pass the pairs above: bin 0 reaches 0.125, so y is
    // 9, and bin 1 reaches 0.25, so y is 8.
    EXPECT_NE(st[0].first.y, st[2].first.y);
}

// At level 64 and up a bin spans the largest 64-bit number of samples: the whole sample is one
// bin, which every column reads.
TEST(SamplerWaveform, AtLevelsOf64AndUpTheSampleIsOneBin) {
    // Shifting a 64-bit number by 64 or more is undefined in C++, so a bin's span cannot simply be
    // worked out as 1 << lod at these levels. 64 is the first such level and 70 lies well past it.
    for (const std::uint8_t lod : {std::uint8_t{64}, std::uint8_t{70}}) {
        SCOPED_TRACE(static_cast<int>(lod));
        WaveformPaintData d;
        d.length = 5000;
        std::vector<WaveformBin> bins(WaveformTile::kBins, WaveformBin::of(-0.5f, 0.25f, 0.1f));
        d.levels[WaveformLod{lod}].push_back(WaveformTile::create(WaveformLod{lod}, 0, std::move(bins)));
        const auto path = sampler_waveform_strokes(d, gui::Bounds{{0, 0}, {3, 20}});
        ASSERT_TRUE(path);
        const auto s = strokes(*path);
        ASSERT_EQ(s.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            // The bin is lopsided on purpose, 0.25 up and 0.5 down, so swapped ends would show:
            // the stroke runs from y = 8 to y = 14.
            EXPECT_EQ(s[k].first, (gui::Point{static_cast<float>(k) + 0.5f, 10.0f - 8.0f * 0.25f}));
            EXPECT_EQ(s[k].second, (gui::Point{static_cast<float>(k) + 0.5f, 10.0f + 8.0f * 0.5f}));
        }
    }
}

TEST(SamplerWaveform, TheCanvasStrokesOnePointWideAtTwoThirdsAlpha) {
    const gui::Rgba colour{1.0f, 0.5f, 0.25f, 0.5f};
    testing::SceneWindow w(
        Theme::dark(),
        [&](gui::Window&, gui::Context<testing::WidgetScene>&, const Theme&) -> gui::AnyElement {
            gui::Div box;
            box.id = gui::ElementId("wave");
            box.style.size = {gui::px(40), gui::px(20)};
            gui::Canvas c = sampler_waveform_path(data(1024, {0}), colour);
            // The canvas has no size of its own from the path, so it is told to fill the box; the
            // 40 columns expected below come from the box's width.
            c.style.size = {gui::Length::full(), gui::Length::full()};
            box.child(std::move(c));
            return box;
        });
    std::vector<gui::PathOp> paths;
    for (const auto& op : w.tw().ops("wave"))
        if (const auto* p = std::get_if<gui::PathOp>(&op)) paths.push_back(*p);
    ASSERT_EQ(paths.size(), 1u);
    // The columns are gathered in one path, a subpath for each point of width, so the waveform
    // costs a single op.
    EXPECT_EQ(paths[0].path.subpaths.size(), 40u);
    ASSERT_TRUE(std::holds_alternative<gui::Stroke>(paths[0].paint));
    EXPECT_EQ(std::get<gui::Stroke>(paths[0].paint).width, 1.0f);
    // The factor is applied to the colour's own alpha, 0.5 × 0.68 = 0.34, so a fainter colour
    // gives a fainter waveform.
    EXPECT_FLOAT_EQ(paths[0].color.a, 0.5f * 0.68f);
    EXPECT_EQ(paths[0].color.r, 1.0f);
}

TEST(SamplerFace, TheWaveformOfTheSourceIsDrawnWhenTheControllerHasIt) {
    CardRig rig(testing::with_session(session(kKick)), kDrums, kSampler);
    const gui::ElementId wave("sampler-wave", kSampler);
    const auto paths = [&] {
        std::size_t n = 0;
        for (const auto& op : rig.ops(wave)) n += std::holds_alternative<gui::PathOp>(op) ? 1u : 0u;
        return n;
    };
    // The source is set and online, but the controller holds no data for it yet, so the face has
    // no strokes to draw.
    EXPECT_EQ(paths(), 0u);
    rig.h().w().waveforms.update(rig.h().app(),
                                 [](waveform::WaveformController& c, waveform::WaveformController::Cx& cx) {
                                     // The data is stored under the asset's id, not the device's:
                                     // the face has to look it up by its source.
                                     c.paint[kKick] = data(1024, {0});
                                     // Tells those who watch the controller that it changed.
                                     // Without it the card would have no reason to draw again and
                                     // the count would stay at 0.
                                     cx.notify();
                                 });
    rig.settle();
    EXPECT_EQ(paths(), 1u);
}

}  // namespace velmora::ui
}  // namespace velmora::ui
