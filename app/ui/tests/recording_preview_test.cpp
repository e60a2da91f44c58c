// The takes being recorded in a lane: where the audio take's block lies and what its envelope
// covers, when an event take shows, both blocks laid out in a window, and the take's waveform
// shapes.
#include "app/ui/edit_view/recording_preview.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/theme.hpp"
#include "app/ui/edit_view/waveform.hpp"
#include "app/ui/testing/edit_rows_rig.hpp"
#include "app/ui/testing/widget_scene.hpp"
#include "model/editing/editor.hpp"
#include "model/live/live_input.hpp"
#include "model/session/record_plan.hpp"
#include "model/testing/fake_audio_input.hpp"
#include "model/testing/session_builder.hpp"
#include "model/transport/testing/fake_transport_session.hpp"
#include "model/transport/transport.hpp"

namespace velmora::ui {
namespace {

using transport::AudioRecordingPreview;
using transport::EventRecordingPreview;
using waveform::WaveformBin;

// The second argument is a span, not an end: view(1000, 5000) runs from 1000 to 6000, and the edge
// cases below rely on that.
editor::Viewport view(std::uint64_t start, std::uint64_t span) { return {Samples{start}, span, 48000}; }

// A take of `frames` frames at `rate` from `start`, its summaries 0.1 loud before `loud_from`
// (a summary index) and 0.9 from there on.
AudioRecordingPreview take(std::uint64_t start, std::uint64_t frames, std::uint32_t rate,
                           std::uint64_t loud_from = 0) {
    AudioRecordingPreview p;
    p.start = start;
    p.frames = frames;
    p.sample_rate = rate;
    p.track = 1;
    // Frames are summarised in blocks of 256, plus one for a partial block: 48,000 frames give 187
    // + 1 = 188 summaries. A take of 0 frames still gets one, so the "no frames yet" case cannot
    // pass merely because the summaries are empty. The cap of 4096 keeps the UINT64_MAX / 2 case
    // from filling memory.
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(frames / 256 + 1, 4096); ++i) {
        // The index is unsigned, so the default loud_from of 0 makes all the summaries loud.
        const float v = i < loud_from ? 0.1f : 0.9f;
        p.summaries.push_back({-v, v, v / 2, false});
    }
    return p;
}

// Checks how a take's own frames become a block in project samples. The start stays as given, the
// length is converted from the preview's rate to the project's, and offset and end mark the
// visible part, counted from the take's start.
TEST(AudioTakeBlock, LengthAndVisiblePart) {
    struct Case {
        const char* name;
        AudioRecordingPreview preview;
        editor::Viewport viewport;
        std::uint32_t project_rate;
        std::optional<AudioTakeBlock> want;  // envelope not compared
    };
    // Worked: 48,000 frames at 48 kHz last one second, so they are 44,100 samples long in a 44.1
    // kHz project. A take from 0 seen from 50,000 on has offset 50,000. Touching the view is not
    // enough: a take ending at 1000, or one starting at 6000, has no block in a view of 1000 to
    // 6000. The last case multiplies past 64 bits, so the length must stop at UINT64_MAX instead
    // of wrapping, while end is still cut to the view at 1000.
    const Case cases[] = {
        {"a 48 kHz take in a 44.1 kHz project", take(1000, 48'000, 48000), view(0, 100'000), 44100,
         AudioTakeBlock{1000, 44'100, 0, 44'100, {}}},
        {"a preview rate of 0", take(1000, 48'000, 0), view(0, 100'000), 44100, std::nullopt},
        {"no frames yet", take(1000, 0, 48000), view(0, 100'000), 48000, std::nullopt},
        {"a viewport span of 0", take(0, 48'000, 48000), view(100, 0), 48000, std::nullopt},
        {"ending at the view's start", take(0, 1000, 48000), view(1000, 5000), 48000, std::nullopt},
        {"starting at the view's end", take(6000, 1000, 48000), view(1000, 5000), 48000, std::nullopt},
        {"started left of the view", take(0, 100'000, 48000), view(50'000, 100'000), 48000,
         AudioTakeBlock{0, 100'000, 50'000, 100'000, {}}},
        {"frames so many the length saturates", take(0, UINT64_MAX / 2, 1), view(0, 1000), 48000,
         AudioTakeBlock{0, UINT64_MAX, 0, 1000, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = audio_take_block(c.preview, c.viewport, c.project_rate, 200);
        // An assertion, not an expectation: the comparisons below read c.want, which holds nothing
        // in the cases without a block.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        EXPECT_EQ(got->start, c.want->start);
        EXPECT_EQ(got->length, c.want->length);
        EXPECT_EQ(got->offset, c.want->offset);
        EXPECT_EQ(got->end, c.want->end);
    }
}

TEST(AudioTakeBlock, TheEnvelopeCoversOnlyTheVisiblePartOnePointABucket) {
    // Summaries from 195 on (frame 49,920) are loud; the view starts at frame 50,000, halfway.
    const auto block = audio_take_block(take(0, 100'000, 48000, 195), view(50'000, 100'000), 48000, 200);
    ASSERT_TRUE(block);
    // The view spans 100,000 frames over 200 points, so the visible 50,000 frames take 100 points,
    // one bucket each.
    EXPECT_EQ(block->envelope.size(), 100u) << "half the view over 200 points";
    for (const WaveformBin& b : block->envelope) EXPECT_EQ(b.max, 0.9f);

    // The whole take is visible here, but 0.2 points would round to no buckets at all, so the
    // count has to be held at one or more.
    const auto narrow = audio_take_block(take(0, 100'000, 48000), view(0, 100'000), 48000, 0.2f);
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->envelope.size(), 1u) << "a timeline narrower than a point still has a bucket";
}

TEST(EventTake, ShowsOnItsOwnTrackWhileItReachesIntoTheView) {
    struct Case {
        const char* name;
        TrackId track;
        std::uint64_t start, elapsed;
        bool shown;
    };
    // The view runs from 1000 to 6000. A take from 500 to 1500 reaches into it, while one that
    // ends exactly at 1000 or starts exactly at 6000 does not. An elapsed length of 0 hides the
    // take even though its start is the same as in the visible case.
    const Case cases[] = {
        {"in view", 1, 500, 1000, true},           {"on another track", 2, 500, 1000, false},
        {"no length yet", 1, 500, 0, false},       {"ending at the view's start", 1, 0, 1000, false},
        {"at the view's end", 1, 6000, 10, false},
    };
    for (const auto& c : cases) {
        EventRecordingPreview t;
        // The take's target stays at track 1 in all the cases, so the second case differs from the
        // first by nothing but the lane that asks.
        t.target = 1;
        t.start = c.start;
        t.elapsed = c.elapsed;
        EXPECT_EQ(event_take_shown(t, c.track, view(1000, 5000)), c.shown) << c.name;
    }
}

// A lane 1000 × 60 holding `block`.
gui::AnyElement lane(gui::Div block) {
    gui::Div l;
    l.id = gui::ElementId("lane");
    l.style.position = gui::Position::Relative;
    // With a width of 1000 points and the views of 10,000 frames used below, one point stands for
    // 10 frames, which keeps the expected positions whole.
    l.style.size = {gui::Length::px(1000), gui::Length::px(60)};
    l.child(std::move(block));
    return l;
}

// The block's inside: its bounds less the border.
gui::Bounds inside(gui::Bounds b) {
    // One point of border on either side takes two off both dimensions: a block at (200, 6) of 500
    // × 48 has its inside at (201, 7), 498 × 46.
    return {{b.origin.x + 1, b.origin.y + 1}, {b.size.width - 2, b.size.height - 2}};
}

TEST(RecordingBlocks, TheAudioTakeGrowsWithItsWaveformInside) {
    const Theme theme = Theme::dark();
    // The take from 3,000 to 8,000 in a view of 1,000 + 10,000; frames 1,000 to 4,000 shown.
    std::vector<WaveformBin> bins{WaveformBin::of(-0.5f, 0.5f, 0.2f), WaveformBin::of(-0.25f, 0.25f, 0.1f)};
    testing::SceneWindow sw(theme, [&](gui::Window&, auto&, const Theme& t) {
        // The first two numbers are the take's start and length in the project; the next two bound
        // the recorded part and count from the take's start. They are not view positions.
        return lane(recording_clip(3000, 5000, 1000, 4000, bins, view(1000, 10'000), 2, t));
    });
    const auto block = sw.tw().bounds("audio-recording-preview");
    ASSERT_TRUE(block);
    // Left is (3000 - 1000) / 10 = 200 and the width is 5000 / 10 = 500. The lane's height of 60,
    // less 6 at the top and 6 at the bottom, leaves 48.
    EXPECT_EQ(*block, (gui::Bounds{{200, 6}, {500, 48}}));
    const auto style = sw.tw().style("audio-recording-preview");
    EXPECT_EQ(style->background, theme.clip_fill(2, true));
    EXPECT_EQ(style->border_color, theme.alarm());
    EXPECT_EQ(sw.tw().text("audio-recording-preview"), "REC");

    // The block's ops also hold its background and label, so the paths are picked out first. They
    // keep their drawing order: two fills, then the centre line.
    std::vector<gui::PathOp> paths;
    for (const auto& op : sw.tw().ops("audio-recording-preview"))
        if (const auto* p = std::get_if<gui::PathOp>(&op)) paths.push_back(*p);
    ASSERT_EQ(paths.size(), 3u);
    const gui::Bounds in = inside(*block);
    const auto& line = paths[2].path.subpaths.at(0).points;
    // The centre line runs over the recorded part, 1000 / 5000 = 0.2 to 4000 / 5000 = 0.8 of the
    // inside. That is x from 300.6 to 599.4, measured within the border and not from the block's
    // outer edge.
    EXPECT_FLOAT_EQ(line.front().x, in.left() + in.size.width * 0.2f);
    EXPECT_FLOAT_EQ(line.back().x, in.left() + in.size.width * 0.8f);
    EXPECT_FLOAT_EQ(line.front().y, in.top() + in.size.height / 2);

    // Without an envelope the block holds the label alone.
    testing::SceneWindow bare(theme, [&](gui::Window&, auto&, const Theme& t) {
        // The arguments match the first window's except for the empty envelope, so a missing
        // waveform can be put down to that alone.
        return lane(recording_clip(3000, 5000, 1000, 4000, {}, view(1000, 10'000), 2, t));
    });
    for (const auto& op : bare.tw().ops("audio-recording-preview"))
        EXPECT_FALSE(std::holds_alternative<gui::PathOp>(op));
}

TEST(RecordingBlocks, TheEventTakeDrawsItsNotesAsBars) {
    const Theme theme = Theme::light();
    EventRecordingPreview t;
    t.target = 1;
    t.start = 3000;
    // Start and length equal those of the audio take above, so the event block must land on the
    // same rectangle.
    t.elapsed = 5000;
    transport::TakeNote top;
    // Note starts count from the take's start, not from the project's: 4000 below lies at 4000 /
    // 5000 = 0.8 of the block.
    top.start = 0;
    top.length = 2500;
    top.semitone = 127;
    transport::TakeNote tiny;
    tiny.start = 4000;
    // One frame in 5000 would be 0.0002 of the width, too thin to see. It checks that a bar is
    // widened to 0.003 of the inside, about 1.5 points.
    tiny.length = 1;
    tiny.semitone = 0;
    t.notes = {top, tiny};
    testing::SceneWindow sw(theme, [&](gui::Window&, auto&, const Theme& th) {
        return lane(midi_recording_clip(t, view(1000, 10'000), 5, th));
    });
    const auto block = sw.tw().bounds("midi-recording-preview");
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, (gui::Bounds{{200, 6}, {500, 48}}));
    EXPECT_EQ(sw.tw().text("midi-recording-preview"), "REC");
    const auto quads = sw.quads("midi-recording-preview");
    ASSERT_EQ(quads.size(), 3u);  // the block, then one bar a note
    const gui::Bounds in = inside(*block);
    struct Bar {
        float left, width, top;
    };
    // Fractions of the block's inside. Pitch runs downwards: semitone 127 has its top at 0.18 of
    // the height and semitone 0 at 0.82, so the bars stay clear of both edges. The first note's
    // width is 2500 / 5000 = 0.5.
    const Bar bars[] = {{0.0f, 0.5f, 0.18f}, {0.8f, 0.003f, 0.82f}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Quad 0 is the block's own background, so the bars start at index 1, in the order of the
        // take's notes.
        const gui::Bounds b = quads[i + 1].bounds;
        EXPECT_NEAR(b.left(), in.left() + in.size.width * bars[i].left, 1e-3);
        EXPECT_NEAR(b.size.width, in.size.width * bars[i].width, 1e-3);
        EXPECT_NEAR(b.top(), in.top() + in.size.height * bars[i].top, 1e-3);
        EXPECT_EQ(b.size.height, 4);
        // Lightness alone is compared, with a small tolerance for the conversion from RGB, so this
        // does not pin the hue that belongs to colour index 5.
        EXPECT_NEAR(theme::oklch(quads[i + 1].fill).l, 0.42, 2e-3);
    }
}

// ---- the take's waveform shapes

std::vector<float> xs(const gui::PathOp& op) {
    // Reads the first subpath only; at(0) throws on a path without one, which fails the test
    // instead of reading past the end.
    std::vector<float> out;
    for (const auto& p : op.path.subpaths.at(0).points) out.push_back(p.x);
    return out;
}

TEST(RecordingWaveform, BinsSpreadOverTheRecordedPart) {
    const gui::Bounds bounds{{0, 0}, {200, 40}};
    const gui::Rgba colour{1, 0, 0, 0.5f};
    const float c = 20;
    // The gain: how far a full-scale peak reaches from the centre line. It exceeds half the height
    // of 20, so such a peak runs from -39.5 to 79.5, beyond the bounds at both ends.
    const float k = 59.5f;
    const auto bin = [](float max) { return WaveformBin::of(-0.5f, max, 0.25f); };

    // Positions are fractions of the take's length, so a length of 0 has none to offer and gives
    // no ops, just as an empty envelope does.
    EXPECT_TRUE(recording_waveform_ops({}, 0, 50, 100, colour, bounds).empty());
    EXPECT_TRUE(recording_waveform_ops({bin(0.5f)}, 0, 50, 0, colour, bounds).empty());

    // One bin: the middle of the recorded part, both fills vertical lines.
    auto ops = recording_waveform_ops({bin(0.5f)}, 0, 50, 100, colour, bounds);
    ASSERT_EQ(ops.size(), 3u);
    // The recorded part covers 50 / 100 of 200 points, so its middle is x = 50. A fill has an
    // upper and a lower point for the bin, hence the same x twice.
    EXPECT_EQ(xs(ops[0]), (std::vector<float>{50, 50}));
    EXPECT_EQ(xs(ops[1]), (std::vector<float>{50, 50}));
    EXPECT_EQ(ops[2].path.subpaths[0].points, (std::vector<gui::Point>{{0, c}, {100, c}}));
    // The two fills come out at 0.62 and 0.58 although the colour passed in has an alpha of 0.5;
    // the centre line shows 0.5.
    EXPECT_EQ(ops[0].color.a, 0.62f);
    EXPECT_EQ(ops[1].color.a, 0.58f);
    EXPECT_EQ(ops[2].color.a, 0.5f);
    EXPECT_TRUE(std::holds_alternative<gui::Stroke>(ops[2].paint));

    // Three bins over the first half of a take twice the recorded part.
    ops = recording_waveform_ops({bin(0.5f), bin(0.5f), bin(0.5f)}, 0, 100, 200, colour, bounds);
    const std::vector<float> at = xs(ops[0]);
    // Three bins with an upper and a lower point each. Half the take is recorded, so the bins
    // share 100 points at 33.3 apiece, with their middles at 16.7, 50 and 83.3.
    ASSERT_EQ(at.size(), 6u);
    EXPECT_FLOAT_EQ(at[0], 200 * 0.5f * 0.5f / 3);
    EXPECT_FLOAT_EQ(at[1], 50);
    EXPECT_FLOAT_EQ(at[2], 200 * 0.5f * 2.5f / 3);

    // End before start: every bin at x + w × o, a centre line of no length.
    ops = recording_waveform_ops({bin(0.5f), bin(0.5f)}, 60, 40, 100, colour, bounds);
    for (const float x : xs(ops[0])) EXPECT_FLOAT_EQ(x, 120);
    EXPECT_EQ(ops[2].path.subpaths[0].points, (std::vector<gui::Point>{{120, c}, {120, c}}));

    // Beyond full scale: clipped to the gain.
    ops = recording_waveform_ops({WaveformBin::of(-3.0f, 2.0f, 1.5f)}, 0, 100, 100, colour, bounds);
    // The bin runs from -3 to 2, and both ends are held at full scale before the gain applies. The
    // inner fill's 1.5 is held in the same way.
    const auto& peak = ops[0].path.subpaths[0].points;
    EXPECT_EQ(peak.front().y, c - k);
    EXPECT_EQ(peak.back().y, c + k);
    EXPECT_EQ(ops[1].path.subpaths[0].points.front().y, c - k);
}

// ---- in the lanes, through the transport

TEST(RecordingInTheLane, TakesGrowInTheLanesOfTheirTracks) {
    // Runs the whole path: a plan with an audio input for track 1 and events for track 2, a
    // recording started through the transport, then previews and a live note arriving. Both blocks
    // have to appear in their own lanes and grow there.
    velmora::testing::SessionBuilder b;
    b.lane(1, "VOX").lane(2, "KEYS", devices::Domain::Events);
    testing::EditRowsRig rig(b.build());
    rig.editor().update(rig.app(), [](editing::Editor& e, editing::Editor::Cx& cx) {
        // The lanes show 48,000 samples, so 4800 samples are a tenth of a lane in the expectations
        // below.
        e.viewport = editor::Viewport::over(Samples{0}, 48'000, 48'000);
        cx.notify();
    });
    *rig.read().timeline_probe = {200, 800};
    rig.transport_session->plan =
        RecordPlan{TrackId{2},
                   {{routing::InputEndpoint{routing::InputDeviceRef::default_device(),
                                            *routing::InputChannels::from_list({0})},
                     1}}};
    rig.audio_input->set_recording_directory("/takes");
    // The engine stands at 4800 when recording is switched on, which makes 4800 the start of both
    // takes.
    rig.engine_at(4800, true);
    rig.transport().update(
        rig.app(), [](transport::Transport& t, transport::Transport::Cx& cx) { t.toggle_record(cx); });
    rig.settle();
    // No frames have been emitted and the position has not moved since the start, so both takes
    // are still of length 0.
    EXPECT_FALSE(rig.tw().bounds("audio-recording-preview")) << "drawn before any frame arrived";
    EXPECT_FALSE(rig.tw().bounds("midi-recording-preview")) << "drawn before the take has a length";

    const routing::CaptureSummary loud{-0.5f, 0.5f, 0.25f, false};
    const auto frames = [&](std::uint64_t n) {
        // n is the total recorded so far and not an increment: emitting 4800 and then 9600 gives a
        // block of 9600. The parentheses of the vector ask for n / 256 copies of the summary;
        // braces would be read as a list of elements.
        rig.audio_input->emit(routing::AudioInputPreview{1, n, std::vector(n / 256, loud)});
        rig.settle();
        return rig.tw().bounds("audio-recording-preview");
    };
    const auto lane = *rig.tw().bounds(gui::ElementId("lane", 1));
    auto block = frames(4800);
    ASSERT_TRUE(block);
    // Left is the take's start, 4800 / 48,000 = 0.1 of the lane, and stays there while the right
    // edge moves with the frames.
    EXPECT_NEAR(block->left(), lane.left() + lane.size.width * 0.1f, 1e-3);
    EXPECT_NEAR(block->size.width, lane.size.width * 0.1f, 1e-3);
    EXPECT_EQ(block->top(), lane.top() + 6);
    block = frames(9600);
    ASSERT_TRUE(block);
    EXPECT_NEAR(block->size.width, lane.size.width * 0.2f, 1e-3) << "the block grows as frames arrive";

    // A note held on the event lane reaches the transport's position.
    live::LiveNoteOn on;
    on.note = 1;
    on.pitch.semitone = 64;
    on.velocity = Level{40000};
    on.source = 1;
    rig.transport().update(rig.app(), [&](transport::Transport& t, transport::Transport::Cx& cx) {
        t.on_live_event(live::LiveInputEvent{live::LiveEvent{on}}, cx);
    });
    // The note went on while the position was still 4800. Moving the engine on to 9600 gives the
    // event take its first length, 4800 samples, or a tenth of the lane.
    rig.engine_at(9600, true);
    const auto keys = *rig.tw().bounds(gui::ElementId("lane", 2));
    const auto events = rig.tw().bounds("midi-recording-preview");
    ASSERT_TRUE(events);
    EXPECT_EQ(events->top(), keys.top() + 6);
    EXPECT_NEAR(events->size.width, keys.size.width * 0.1f, 1e-3);
    const auto quads = testing::quads_of(rig.tw(), "midi-recording-preview");
    ASSERT_EQ(quads.size(), 2u);
    // The note began with the take and has had no note off, so its bar is as long as the take so
    // far and fills the block between its two borders of one point.
    EXPECT_NEAR(quads[1].bounds.size.width, events->size.width - 2, 1e-3) << "the held note";
}

}  // namespace
}  // namespace velmora::ui
