/*
 * Checks what the authoring verbs refuse, with the exact error type and text, and what they record
 * when they succeed. The tests build a timeline from the shared fixture, obtain track, clip or
 * filter handles from it, and write controls through those handles. Refusals are followed by a
 * look at the stored state, which has to be the same as before the call. Where a playing timeline
 * is needed, a graph of fake nodes at Running is inserted after the tracks exist. The later tests
 * clear the change set after setup, so that the edits they compare come from the verb under test.
 */
#include <string>

#include <gtest/gtest.h>

#include "kestrel/kestrel-timeline/tests/authoring_fixture.hpp"
#include "kestrel/kestrel-timeline/tests/fake_nodes.hpp"
#include "kestrel/kestrel-timeline/tests/mixer_declarations.hpp"

namespace kestrel::test {
namespace {

using Kind = SpanChange::Kind;

// A gate that is true from tick 0 and turns false at tick 10, so the value really varies and could
// not be folded into a constant.
AuthoredValue gate_keyframes() {
    return AuthoredValue::keyframes({ClipControlPoint{ControlValue::of_bool(true), Timestamp{0, kTicks}},
                                     ClipControlPoint{ControlValue::of_bool(false), Timestamp{10, kTicks}}});
}

ClipControlWrite clip_gain(float v) {
    return ClipControlWrite{MixerControl::gain(), AuthoredValue::constant(ControlValue::of_float(v))};
}
TrackControlWrite track_gain(float v) {
    return TrackControlWrite{MixerControl::gain(), AuthoredValue::constant(ControlValue::of_float(v))};
}

// `address` has to parse, because the result is dereferenced right after the check.
ControlWrite write_at(std::string_view address, float v) {
    auto parsed = ControlAddress::from_str(address);
    EXPECT_TRUE(parsed) << parsed.error().message();
    return ControlWrite{*parsed, AuthoredValue::constant(ControlValue::of_float(v))};
}

// Runs the same keyframed value through both levels, for mute and for solo. The clip has to refuse
// it and the track has to take it, which shows that the refusal depends on the level and not on
// the value.
TEST(AuthoringGuards, ClipGatesTakeNoKeyframesButTrackGatesDo) {
    Timeline timeline = audio_timeline();
    auto track = timeline.create_track(track_id(0), 0, true);
    auto clip = track->create_clip(clip_id(1), audio_spec(100));
    timeline.authoring_view();
    const struct {
        MixerControl control;
        const char* name;
    } gates[] = {{MixerControl::mute(), "mute"}, {MixerControl::solo(), "solo"}};
    for (const auto& gate : gates) {
        auto refused = clip->with_control(ClipControlWrite{gate.control, gate_keyframes()});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_type(), ErrorType::InvalidArgument);
        // The clip already exists here, so the message names it by its source path. Refusals from
        // `create_clip` for bad arguments name the clip id instead.
        EXPECT_EQ(
            refused.error().message(),
            std::string("Clip /media/a.wav: '") + gate.name +
                "' takes no keyframes — clip gates are constant; a keyframed gate belongs on the track's "
                "clause");
        EXPECT_TRUE(clip->clip().controls.empty());
        EXPECT_TRUE(track->with_control(TrackControlWrite{gate.control, gate_keyframes()}));
    }
    // One stored write per gate: mute and solo are different controls, so the second write does
    // not replace the first.
    EXPECT_EQ(track->track().controls.size(), 2u);
}

// A filter takes writes under its own root token only. Creating a filter with an unknown token
// succeeds, and the token is looked up when a control is written.
TEST(AuthoringGuards, FilterWritesStayOnTheFilterRoot) {
    Timeline timeline = audio_timeline();
    auto clip = timeline.create_track(track_id(0), 0, true)->create_clip(clip_id(1), audio_spec(100));
    auto vst3 = clip->create_filter(filter_id(1), "vst3");
    auto unknown = clip->create_filter(filter_id(2), "no_such_root");
    ASSERT_TRUE(vst3 && unknown);
    ASSERT_TRUE(vst3->with_control(write_at("vst3.param[3]", 0.5f)));
    // A copy taken after one accepted write. Comparing against a list that is not empty also
    // catches a refused write that clears or replaces earlier controls.
    const auto controls = vst3->filter().controls;

    auto foreign = vst3->with_control(write_at("audio_mixer.input[0].master", 0.5f));
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().error_type(), ErrorType::InvalidControlAddress);
    EXPECT_EQ(
        foreign.error().message(),
        "control address 'audio_mixer.input[0].master' targets a root this filter does not own — the filter "
        "is a 'vst3' node");
    EXPECT_EQ(vst3->filter().controls, controls);

    // The address is the kind that the vst3 filter accepts, so the refusal comes from this
    // filter's own token, which is checked against the registered roots.
    auto unregistered = unknown->with_control(write_at("vst3.param[0]", 0.5f));
    ASSERT_FALSE(unregistered);
    EXPECT_EQ(unregistered.error().error_type(), ErrorType::InvalidControlAddress);
    EXPECT_EQ(unregistered.error().message(),
              "filter root token 'no_such_root' names no registered control root");
    EXPECT_TRUE(unknown->filter().controls.empty());
}

// A refused clip has to be undone completely: tracks, derived form, recorded edits and element
// index all return to their earlier values.
TEST(AuthoringGuards, AClipWhoseFormUpdateFailsLeavesNoTrace) {
    Timeline timeline = audio_timeline();
    auto track = timeline.create_track(track_id(0), 0, true);
    ASSERT_TRUE(track->create_clip(clip_id(1), audio_spec(100)));
    // Plain `auto` copies these values. References would follow the timeline and make the
    // comparisons below true whatever the failed call did.
    const auto tracks = timeline.tracks();
    const auto ir = timeline.ir();
    const auto edits = timeline.change_set().span_edits();
    const auto index = timeline.element_index();
    // The first clip covers ticks 0 to 100. Ten ticks from offset 50 end at 60, inside that range,
    // hence the [50, 60) in the message.
    auto overlapping = track->create_clip(clip_id(2), audio_spec(10, 50, "/b.wav"));
    ASSERT_FALSE(overlapping);
    EXPECT_EQ(overlapping.error().message(),
              "Track 0: clip /b.wav overlaps clip /media/a.wav on [50, 60) — set overlap_policy to Overwrite "
              "to trim "
              "the earlier clip");
    EXPECT_EQ(timeline.tracks(), tracks);
    EXPECT_EQ(timeline.ir(), ir);
    EXPECT_EQ(timeline.change_set().span_edits(), edits);
    EXPECT_EQ(timeline.element_index(), index);
    // The same id works on the second try, so the refusal did not keep it claimed. Offset 100
    // touches the first clip's end, and ranges are half-open, so touching is no overlap.
    EXPECT_TRUE(track->create_clip(clip_id(2), audio_spec(10, 100, "/b.wav")));
}

// Fixes which error wins when two apply. With a graph at Running every new clip is refused, but a
// malformed one has to be reported for its own defect, before the closed update window is
// mentioned.
TEST(AuthoringGuards, BadClipsAreRefusedEvenWhileAGraphPlays) {
    Timeline timeline = audio_timeline();
    auto track = timeline.create_track(track_id(0), 0, true);
    timeline.insert_graph(graph_id(1), make_graph(FakeNode::make(kMixerRoot, NodeState::Running)));
    struct Case {
        ClipSpec spec;
        ErrorType kind;
        std::string message;
    };
    ClipSpec web = audio_spec(10, std::nullopt, "http://h/x.wav");
    ClipSpec twice = audio_spec(10);
    // Both input channels go to position L, which a channel statement does not allow.
    twice.channels = AudioChannelStatement::mask({{true, ChannelPosition::L}, {true, ChannelPosition::L}});
    const std::string id = clip_id(5).text();
    // The first clip is bad in itself and gives InvalidArgument. The second is well formed, so the
    // closed window is the one reason left and the error is InvalidState.
    const Case cases[] = {
        {web, ErrorType::InvalidArgument,
         "Clip " + id +
             ": a Uri clip source must be file-shaped (a bare path or a file: URI); got scheme 'http' in "
             "'http://h/x.wav'"},
        {audio_spec(10), ErrorType::InvalidState,
         "the update window is closed — a graph is at Running: edits and update_timeline_graphs() are valid "
         "between "
         "create_timeline_graph and the first play()"},
    };
    for (const Case& c : cases) {
        auto refused = track->create_clip(clip_id(5), c.spec);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().error_type(), c.kind);
        EXPECT_EQ(refused.error().message(), c.message);
    }
    auto bad_statement = track->create_clip(clip_id(5), twice);
    ASSERT_FALSE(bad_statement);
    // Just the prefix is compared, which leaves the detail after the dash to the tests of the
    // channel statement.
    EXPECT_TRUE(bad_statement.error().message().starts_with("Clip " + id + ": invalid channel statement — "));
    EXPECT_TRUE(timeline.tracks()[0].clips.empty());
}

// Each case names a verb and the exact span edits it should leave. A track write marks the spans
// of all clips on that track, while clip and filter writes mark the one clip they belong to.
TEST(AuthoringGuards, WritesWhileNotPlayingAreRecordedPerSpan) {
    Timeline timeline = audio_timeline();
    auto track = timeline.create_track(track_id(0), 0, true);
    auto empty = timeline.create_track(track_id(-1), -1, true);
    for (std::uint32_t n = 1; n <= 3; ++n)
        ASSERT_TRUE(
            track->create_clip(clip_id(n), audio_spec(10, std::nullopt, "/" + std::to_string(n) + ".wav")));
    auto filter = timeline.query_clip_mut(clip_id(2).uuid)->create_filter(filter_id(1), "vst3");
    ASSERT_TRUE(filter);
    timeline.graphs();

    struct Case {
        std::string name;
        // Stored as a callable so that the verb runs inside the loop, after the clear, and not
        // while the table is built.
        std::function<bool()> verb;
        std::map<SpanKey, SpanEdit> edits;
    };
    const auto changed = [](Kind kind) { return SpanEdit::changed({SpanChange::of(kind)}); };
    Timeline* tl = &timeline;
    // The track holds clips 1 to 3, so one gain write gives three ChangeTrackAudio edits. The same
    // write on the track without clips gives none, since there is no span to attach it to. The
    // filter sits on clip 2, so its edit is keyed by that clip and carries the filter id.
    const Case cases[] = {
        {"track with three clips",
         [&] { return track->with_control(track_gain(0.5f)).has_value(); },
         {{SpanKey::of_clip(clip_id(1)), changed(Kind::ChangeTrackAudio)},
          {SpanKey::of_clip(clip_id(2)), changed(Kind::ChangeTrackAudio)},
          {SpanKey::of_clip(clip_id(3)), changed(Kind::ChangeTrackAudio)}}},
        {"track without clips", [&] { return empty->with_control(track_gain(0.5f)).has_value(); }, {}},
        {"clip",
         [&] { return tl->query_clip_mut(clip_id(3).uuid)->with_control(clip_gain(0.1f)).has_value(); },
         {{SpanKey::of_clip(clip_id(3)), changed(Kind::ChangeClipAudio)}}},
        {"filter",
         [&] { return filter->with_control(write_at("vst3.param[1]", 0.1f)).has_value(); },
         {{SpanKey::of_clip(clip_id(2)),
           SpanEdit::changed({SpanChange::of_filter(Kind::ChangeFilterControl, filter_id(1))})}}},
        {"new filter",
         [&] { return tl->query_clip_mut(clip_id(1).uuid)->create_filter(filter_id(2), "vst3").has_value(); },
         {{SpanKey::of_clip(clip_id(1)),
           SpanEdit::changed({SpanChange::of_filter(Kind::AddFilter, filter_id(2))})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `change_set()` hands out a const reference, but the timeline itself is not const, so the
        // cast is allowed. Without the clear, edits from the setup and from earlier cases would
        // mix into the comparison.
        const_cast<ChangeSet&>(timeline.change_set()).clear();
        ASSERT_TRUE(c.verb());
        // Compares the whole map, so an extra span fails the case just as a missing one does.
        EXPECT_EQ(timeline.change_set().span_edits(), c.edits);
    }
}

// The write has to succeed and be stored although the track is disabled and a graph is at Running.
// It leaves no span edit, in contrast to a write on an enabled track with clips.
TEST(AuthoringGuards, ATrackWriteWhilePlayingOnADisabledTrackChangesOnlyTheAuthoredValue) {
    Timeline timeline = audio_timeline();
    auto track = timeline.create_track(track_id(0), 0, true);
    ASSERT_TRUE(track->create_clip(clip_id(1), audio_spec(10)));
    auto off = timeline.create_track(track_id(-1), -1, false);
    ASSERT_TRUE(off->create_clip(clip_id(2), audio_spec(10)));
    timeline.insert_graph(graph_id(1), make_graph(FakeNode::make(kMixerRoot, NodeState::Running)));
    const_cast<ChangeSet&>(timeline.change_set()).clear();
    ASSERT_TRUE(off->with_control(track_gain(0.25f)));
    EXPECT_EQ(off->track().controls, std::vector{track_gain(0.25f)});
    EXPECT_TRUE(timeline.change_set().span_edits().empty());
}

}  // namespace
}  // namespace kestrel::test
